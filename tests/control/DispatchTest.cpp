// The dispatch surface: the table itself, name lookup, gets, puts and calls by DISPID, and every
// named error.
#include "control/Dispatch.h"

#include <gtest/gtest.h>

#include <set>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Persistence.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova {
namespace {

// Checks the scripting surface from inside the process, by calling the dispatch functions on a
// control directly. A name leads to a DISPID, the DISPID to a table entry, and the entry to a get,
// put or call, once kind, argument count and types have been accepted. MemberRow holds what hosts
// rely on for one member, and the rows are written out by hand so that a change to the real table
// cannot pass unnoticed. Where side effects matter, a HeadlessSite is attached and its counters
// are read afterwards.
struct MemberRow {
    int32_t dispid;
    const char* name;
    MemberKind kind;
    VarType type;
};

// The surface hosts compile against: any change here breaks scripts and forms in the field.
const MemberRow kSurface[] = {
    {1, "ImageMode", MemberKind::kProperty, VarType::kShort},
    {2, "InputImageURL", MemberKind::kProperty, VarType::kString},
    {3, "OutputImageURL", MemberKind::kProperty, VarType::kString},
    {4, "DeterminationResultCode", MemberKind::kProperty, VarType::kShort},
    {5, "ServerIP", MemberKind::kProperty, VarType::kString},
    {6, "LoginID", MemberKind::kProperty, VarType::kString},
    {7, "LoginPW", MemberKind::kProperty, VarType::kString},
    {8, "SilentMode", MemberKind::kProperty, VarType::kBool},
    {9, "MenuMode", MemberKind::kProperty, VarType::kBool},
    {10, "BackColor", MemberKind::kProperty, VarType::kColour},
    {11, "DetectionResultCode", MemberKind::kProperty, VarType::kShort},
    {12, "VerificationResultCode", MemberKind::kProperty, VarType::kShort},
    {13, "WebServerIP", MemberKind::kProperty, VarType::kString},
    {14, "WebServerPort", MemberKind::kProperty, VarType::kString},
    {15, "GYNO", MemberKind::kProperty, VarType::kString},
    {16, "DIV", MemberKind::kProperty, VarType::kString},
    {17, "SUNO", MemberKind::kProperty, VarType::kString},
    {18, "JISOCD", MemberKind::kProperty, VarType::kString},
    {19, "LCSNO", MemberKind::kProperty, VarType::kString},
    {20, "DownloadProgram", MemberKind::kProperty, VarType::kString},
    {21, "UploadProgram", MemberKind::kProperty, VarType::kString},
    {22, "FileName", MemberKind::kProperty, VarType::kString},
    {23, "UpDiv", MemberKind::kProperty, VarType::kString},
    {24, "UserID", MemberKind::kProperty, VarType::kString},
    {25, "ExtParam1", MemberKind::kProperty, VarType::kString},
    {26, "ExtParam2", MemberKind::kProperty, VarType::kString},
    {27, "ExtParam3", MemberKind::kProperty, VarType::kString},
    {28, "ExtParam4", MemberKind::kProperty, VarType::kString},
    {29, "ExtParam5", MemberKind::kProperty, VarType::kString},
    {30, "DeterminationResultScore", MemberKind::kProperty, VarType::kShort},
    {31, "DeterminationThresholdLow", MemberKind::kProperty, VarType::kShort},
    {32, "DeterminationThresholdHigh", MemberKind::kProperty, VarType::kShort},
    {33, "ImageLoadURL", MemberKind::kMethod, VarType::kBool},
    {34, "ImageSaveURL", MemberKind::kMethod, VarType::kBool},
    {35, "Determination", MemberKind::kMethod, VarType::kShort},
    {36, "MakeFacialImage", MemberKind::kMethod, VarType::kBool},
    {37, "VerifyFacialImage", MemberKind::kMethod, VarType::kLong},
    {38, "CommonDlg", MemberKind::kMethod, VarType::kString},
    {39, "ManualDlg", MemberKind::kMethod, VarType::kBool},
    {40, "RotationCheck", MemberKind::kMethod, VarType::kString},
    {41, "IsNormalizedImage", MemberKind::kMethod, VarType::kShort},
    {42, "PrecisePupils", MemberKind::kProperty, VarType::kBool},
    {-552, "AboutBox", MemberKind::kMethod, VarType::kEmpty},
};

// Rows are compared by position, so the order of the table counts as well as its content. A new
// member needs a row in kSurface at the same place.
TEST(DispatchTable, HoldsExactlyTheSurface) {
    // Sizes come first, as an ASSERT, because the loop uses one index for both tables and would
    // run past the end of a shorter one.
    ASSERT_EQ(DispatchTable().size(), std::size(kSurface));
    for (size_t i = 0; i < std::size(kSurface); ++i) {
        const DispatchMember& m = DispatchTable()[i];
        const MemberRow& want = kSurface[i];
        EXPECT_EQ(m.dispid, want.dispid) << want.name;
        EXPECT_STREQ(m.name, want.name);
        EXPECT_EQ(m.kind, want.kind) << want.name;
        EXPECT_EQ(m.type, want.type) << want.name << ": have " << to_string(m.type);
        // Compares addresses: the lookup must return this very entry, not an equal copy. It would
        // also expose a DISPID used twice, since the lookup can return only one of the two
        // entries.
        EXPECT_EQ(FindMember(want.dispid), &m) << want.name;
        // RotationCheck, DISPID 40, is the one member with an argument. The value given to a put
        // is not counted in argCount, which is 0 for properties too.
        const bool rotation = want.dispid == 40;
        EXPECT_EQ(m.argCount, rotation ? 1 : 0) << want.name;
        // A property needs both accessors and no invoke, and that includes the result codes, so a
        // host can write those as well. A method is the reverse. An entry filled in by halves
        // fails here, before a host calls it.
        if (m.kind == MemberKind::kProperty) {
            EXPECT_TRUE(m.get && m.put && !m.invoke) << want.name;
        } else {
            EXPECT_TRUE(!m.get && !m.put && m.invoke) << want.name;
        }
    }
    // Events have a table of their own and cannot be invoked; the EventIsNoMember row below tries
    // -601 and expects kUnknownDispid.
    ASSERT_EQ(EventTable().size(), 1u);
    EXPECT_EQ(EventTable()[0].dispid, -601);
    EXPECT_STREQ(EventTable()[0].name, "DblClick");
}

TEST(DispatchTable, NamesResolveInAnyCase) {
    for (const char* name : {"DeterminationThresholdLow", "determinationthresholdlow",
                             "DETERMINATIONTHRESHOLDLOW", "dEtErMiNaTiOnThReShOlDlOw"}) {
        int32_t id = 0;
        EXPECT_EQ(GetIdOfName(name, &id), DispatchError::kOk) << name;
        EXPECT_EQ(id, 31) << name;
    }
    // DeterminationThreshold is the start of two real names, so its refusal shows that only a
    // whole name matches. 1234 is no DISPID of the table and serves as a marker: it must still be
    // there after the failed lookups.
    int32_t id = 1234;
    EXPECT_EQ(GetIdOfName("DeterminationThreshold", &id), DispatchError::kUnknownName);
    EXPECT_EQ(GetIdOfName("", &id), DispatchError::kUnknownName);
    EXPECT_EQ(id, 1234) << "a failed lookup wrote its output";
}

TEST(DispatchGet, NewControlAnswersTheDefaults) {
    CActiveKestrovaCtrl control;
    // Asks for each property that is saved, in saving order, and compares type and value with
    // DefaultValue.
    for (int32_t dispid : PersistOrder()) {
        Variant v;
        ASSERT_EQ(GetProperty(control, dispid, &v), DispatchError::kOk) << dispid;
        EXPECT_EQ(v, DefaultValue(dispid)) << FindMember(dispid)->name << ": have " << v.ToText();
    }
    // The loop above would still pass if the control and DefaultValue changed together. These
    // literals fix five defaults on their own: thresholds 70 and 92, port 8080 as a string, a
    // white background and MenuMode on.
    Variant v;
    GetProperty(control, 31, &v);
    EXPECT_EQ(v, Variant::Short(70));
    GetProperty(control, 32, &v);
    EXPECT_EQ(v, Variant::Short(92));
    GetProperty(control, 14, &v);
    EXPECT_EQ(v, Variant::String("8080"));
    GetProperty(control, 10, &v);
    EXPECT_EQ(v, Variant::Colour(0xFFFFFF));
    GetProperty(control, 9, &v);
    EXPECT_EQ(v, Variant::Bool(true));
}

TEST(DispatchPut, StoresConvertedValueMarksModifiedAndDoesNothingElse) {
    // Declared before the control and therefore destroyed after it, so the pointer given to
    // SetSite stays valid for the control's whole life.
    HeadlessSite site(false);
    CActiveKestrovaCtrl control;
    control.SetSite(&site);
    // Neither construction nor SetSite may mark the control as modified; otherwise the check after
    // the first put would prove nothing.
    ASSERT_FALSE(control.IsModified());

    // The string "5" has to arrive as the short 5. Fields are read directly rather than through
    // GetProperty, so that a mistake in the getter cannot hide one in the setter.
    const Variant five = Variant::String("5");
    ASSERT_EQ(PutProperty(control, 1, five), DispatchError::kOk);
    EXPECT_EQ(control.m_imageMode, 5);
    EXPECT_TRUE(control.IsModified());

    ASSERT_EQ(PutProperty(control, 10, Variant::Long(0x0000FF)), DispatchError::kOk);
    EXPECT_EQ(control.m_backColor, 0x0000FFu);
    ASSERT_EQ(PutProperty(control, 8, Variant::String("TRUE")), DispatchError::kOk);
    EXPECT_TRUE(control.m_silentMode);
    // Only the path is stored, so the file need not exist. A load started by this put would show
    // in the display state or the result codes checked at the end.
    ASSERT_EQ(PutProperty(control, 2, Variant::String("/photos/a.jpg")), DispatchError::kOk);
    EXPECT_EQ(control.m_inputImageURL, "/photos/a.jpg");
    ASSERT_EQ(PutProperty(control, 31, Variant::Short(80)), DispatchError::kOk);
    EXPECT_EQ(control.m_determinationThresholdLow, 80);

    // No redraw, no load, no assessment, no message.
    EXPECT_EQ(site.invalidations(), 0);
    EXPECT_EQ(site.waitCount(), 0);
    EXPECT_TRUE(site.messages().empty());
    EXPECT_EQ(control.m_displayState, kDisplayNothing);
    EXPECT_EQ(control.m_detectionResultCode, 0);
    EXPECT_EQ(control.m_determinationResultCode, 0);
}

// One refused access: a label for the test name, the arguments for Invoke in their order, and the
// error it must return.
struct ErrorCase {
    const char* label;
    int32_t dispid;
    InvokeKind kind;
    std::vector<Variant> args;
    DispatchError want;
};

class DispatchErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DispatchErrors, RefusedWithNamedCodeAndNothingChanges) {
    const ErrorCase& c = GetParam();
    HeadlessSite site(false);
    CActiveKestrovaCtrl control;
    control.SetSite(&site);
    // The saved bytes serve as a snapshot. Comparing them before and after the call finds a change
    // in whichever saved property it hits, without listing them.
    const std::vector<uint8_t> before = SaveToStream(control, false);
    // A marker for the output: a refused call must leave the caller's result as it was, not clear
    // it.
    Variant result = Variant::String("untouched");
    const DispatchError e = Invoke(control, c.dispid, c.kind, c.args, &result);
    EXPECT_EQ(e, c.want) << "have " << to_string(e) << ", want " << to_string(c.want);
    EXPECT_EQ(result, Variant::String("untouched"));
    EXPECT_FALSE(control.IsModified());
    EXPECT_EQ(SaveToStream(control, false), before) << "a refused access changed a property";
    // The refusal has to come before the method body runs. A dialog counted here would mean the
    // arguments were checked too late.
    EXPECT_EQ(site.dialogsRun(), 0);
    EXPECT_NE(HResultOf(e), kS_OK);
}

// A row breaks one rule and keeps the rest in order: PutOfMethod brings its single value, so only
// the kind of member is wrong. A short ends at -32768 and 32767, so 40000 and the text "-40000"
// overflow, while "two" is no number at all and gives kTypeMismatch. An empty Variant still counts
// as an argument, as AboutBoxWithArgument shows.
const ErrorCase kErrors[] = {
    {"UnknownDispid", 999, InvokeKind::kGet, {}, DispatchError::kUnknownDispid},
    {"ZeroDispid", 0, InvokeKind::kMethod, {}, DispatchError::kUnknownDispid},
    {"EventIsNoMember", -601, InvokeKind::kMethod, {}, DispatchError::kUnknownDispid},
    {"GetOfMethod", 33, InvokeKind::kGet, {}, DispatchError::kNotAProperty},
    {"PutOfMethod", 41, InvokeKind::kPut, {Variant::Short(1)}, DispatchError::kNotAProperty},
    {"CallOfProperty", 1, InvokeKind::kMethod, {}, DispatchError::kNotAMethod},
    {"GetWithArgument", 1, InvokeKind::kGet, {Variant::Short(1)}, DispatchError::kBadArgCount},
    {"PutWithoutValue", 1, InvokeKind::kPut, {}, DispatchError::kBadArgCount},
    {"PutWithTwoValues",
     1,
     InvokeKind::kPut,
     {Variant::Short(1), Variant::Short(2)},
     DispatchError::kBadArgCount},
    {"RotationCheckWithoutPath", 40, InvokeKind::kMethod, {}, DispatchError::kBadArgCount},
    {"AboutBoxWithArgument", -552, InvokeKind::kMethod, {Variant()}, DispatchError::kBadArgCount},
    {"ShortFromLetters",
     1,
     InvokeKind::kPut,
     {Variant::String("two")},
     DispatchError::kTypeMismatch},
    {"BoolFromWord", 8, InvokeKind::kPut, {Variant::String("maybe")}, DispatchError::kTypeMismatch},
    {"ColourFromText",
     10,
     InvokeKind::kPut,
     {Variant::String("white")},
     DispatchError::kTypeMismatch},
    {"ShortOverflow", 31, InvokeKind::kPut, {Variant::Long(40000)}, DispatchError::kOverflow},
    {"ShortOverflowFromText",
     32,
     InvokeKind::kPut,
     {Variant::String("-40000")},
     DispatchError::kOverflow},
};

INSTANTIATE_TEST_SUITE_P(Table, DispatchErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DispatchCall, SmallMethodsAnswerThroughTheTable) {
    HeadlessSite site(false);
    CActiveKestrovaCtrl control;
    control.SetSite(&site);
    Variant r;
    ASSERT_EQ(Invoke(control, 41, InvokeKind::kMethod, {}, &r), DispatchError::kOk);
    EXPECT_EQ(r, Variant::Short(0));
    // Setting the field by hand spares the test a real picture. The method answers from this flag,
    // as the short 0 or 1 and not as a bool.
    control.m_normalizedImage = true;
    ASSERT_EQ(Invoke(control, 41, InvokeKind::kMethod, {}, &r), DispatchError::kOk);
    EXPECT_EQ(r, Variant::Short(1));
    ASSERT_EQ(Invoke(control, 39, InvokeKind::kMethod, {}, &r), DispatchError::kOk);
    EXPECT_EQ(r, Variant::Bool(false));
    // A number handed to RotationCheck's path is converted to text, as a script host would.
    ASSERT_EQ(Invoke(control, 40, InvokeKind::kMethod, std::vector<Variant>{Variant::Short(7)}, &r),
              DispatchError::kOk);
    EXPECT_EQ(r, Variant::String(""));
    EXPECT_FALSE(control.IsModified()) << "a method call is no property set";
}

TEST(DispatchCheck, ValidatesWithoutRunning) {
    std::vector<Variant> coerced;
    const Variant path = Variant::Long(12);
    // CheckInvoke is given no control, so there is nothing it could run a method on. The long 12
    // comes back in coerced as the string "12", the type RotationCheck takes.
    ASSERT_EQ(CheckInvoke(40, InvokeKind::kMethod, std::span<const Variant>(&path, 1), &coerced),
              DispatchError::kOk);
    ASSERT_EQ(coerced.size(), 1u);
    EXPECT_EQ(coerced[0], Variant::String("12"));
    // The output for converted arguments may be left out when only the verdict matters.
    // ImageLoadURL takes no argument, so the one that suited RotationCheck is too many here.
    EXPECT_EQ(CheckInvoke(33, InvokeKind::kMethod, std::span<const Variant>(&path, 1)),
              DispatchError::kBadArgCount);
}

TEST(DispatchErrorText, EveryCodeHasTextAndAutomationCode) {
    // A set drops duplicates, so eight codes leave eight entries only if no two share a text. A
    // new DispatchError has to be added to this list and to the count below.
    const std::set<std::string> seen = [] {
        std::set<std::string> s;
        for (DispatchError e :
             {DispatchError::kOk, DispatchError::kUnknownName, DispatchError::kUnknownDispid,
              DispatchError::kNotAProperty, DispatchError::kNotAMethod, DispatchError::kBadArgCount,
              DispatchError::kTypeMismatch, DispatchError::kOverflow})
            s.insert(to_string(e));
        return s;
    }();
    EXPECT_EQ(seen.size(), 8u) << "two errors share a text";
    // Automation hosts see these HRESULTs and not DispatchError, so the mapping is part of the
    // surface.
    EXPECT_EQ(HResultOf(DispatchError::kUnknownName), kDISP_E_UNKNOWNNAME);
    EXPECT_EQ(HResultOf(DispatchError::kBadArgCount), kDISP_E_BADPARAMCOUNT);
    EXPECT_EQ(HResultOf(DispatchError::kTypeMismatch), kDISP_E_TYPEMISMATCH);
    EXPECT_EQ(HResultOf(DispatchError::kOverflow), kDISP_E_OVERFLOW);
    EXPECT_EQ(HResultOf(DispatchError::kUnknownDispid), kDISP_E_MEMBERNOTFOUND);
}

}  // namespace
}  // namespace kestrova
