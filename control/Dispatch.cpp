// The dispatch table and the generic get, put and invoke over it. Handlers are captureless
// lambdas so the table stays a constant array; each put receives a value already converted to
// the property's type.
#include "control/Dispatch.h"

#include <array>

#include "control/CActiveKestrovaCtrl.h"

namespace kestrova {

// The switch has no default, so a compiler can warn when a new enumerator has no phrase here. The
// "?" after it is reached only by a value that matches no enumerator.
const char* to_string(DispatchError error) {
    switch (error) {
        case DispatchError::kOk:
            return "ok";
        case DispatchError::kUnknownName:
            return "unknown name";
        case DispatchError::kUnknownDispid:
            return "unknown DISPID";
        case DispatchError::kNotAProperty:
            return "not a property";
        case DispatchError::kNotAMethod:
            return "not a method";
        case DispatchError::kBadArgCount:
            return "wrong number of arguments";
        case DispatchError::kTypeMismatch:
            return "type mismatch";
        case DispatchError::kOverflow:
            return "value out of range";
    }
    return "?";
}

// The mapping loses detail: an unknown DISPID, a get or put on a method and a call on a property
// all become kDISP_E_MEMBERNOTFOUND. A caller that must tell them apart has to keep the
// DispatchError.
HResult HResultOf(DispatchError error) {
    switch (error) {
        case DispatchError::kOk:
            return kS_OK;
        case DispatchError::kUnknownName:
            return kDISP_E_UNKNOWNNAME;
        case DispatchError::kUnknownDispid:
        case DispatchError::kNotAProperty:
        case DispatchError::kNotAMethod:
            return kDISP_E_MEMBERNOTFOUND;
        case DispatchError::kBadArgCount:
            return kDISP_E_BADPARAMCOUNT;
        case DispatchError::kTypeMismatch:
            return kDISP_E_TYPEMISMATCH;
        case DispatchError::kOverflow:
            return kDISP_E_OVERFLOW;
    }
    return kE_FAIL;
}

namespace {

using C = CActiveKestrovaCtrl;
using Args = std::span<const Variant>;

// The initializers are positional, so they must follow the field order of DispatchMember. The
// lambdas capture nothing, which is what lets them convert to the plain function pointers of the
// row. AsShort needs no check because Invoke passes a value already converted to the row's type.
#define KV_SHORT(id, nm, field)                                                             \
    DispatchMember {                                                                        \
        id, nm, MemberKind::kProperty, VarType::kShort, 0, VarType::kEmpty, nullptr, false, \
            [](const C& c) { return Variant::Short(c.field); },                             \
            [](C& c, const Variant& v) { c.field = v.AsShort(); }, nullptr                  \
    }
#define KV_BOOL(id, nm, field)                                                             \
    DispatchMember {                                                                       \
        id, nm, MemberKind::kProperty, VarType::kBool, 0, VarType::kEmpty, nullptr, false, \
            [](const C& c) { return Variant::Bool(c.field); },                             \
            [](C& c, const Variant& v) { c.field = v.AsBool(); }, nullptr                  \
    }
// The field is pasted after "c." as written, so an array element such as m_extParam[0] works as
// well as a plain member.
#define KV_STRING(id, nm, field)                                                             \
    DispatchMember {                                                                         \
        id, nm, MemberKind::kProperty, VarType::kString, 0, VarType::kEmpty, nullptr, false, \
            [](const C& c) { return Variant::String(c.field); },                             \
            [](C& c, const Variant& v) { c.field = v.AsString(); }, nullptr                  \
    }
// The body is pasted in as statements and must itself return a Variant, even for a method without
// a result, as the AboutBox row does. The argument span is unnamed and argCount is fixed at 0, so
// a method that takes an argument needs a row written out, as RotationCheck has.
#define KV_METHOD(id, nm, result, external, body)                                            \
    DispatchMember {                                                                         \
        id, nm, MemberKind::kMethod, result, 0, VarType::kEmpty, nullptr, external, nullptr, \
            nullptr, [](C& c, Args) -> Variant { body; }                                     \
    }

// The array size must match the rows: 41 rows for DISPIDs 1 to 41, PrecisePupils and AboutBox make
// 43. Too many rows fail to compile, but too few compile and leave zeroed rows at the end, whose
// null name would break the search by name. DISPIDs and names must be unique, since FindMember
// stops at the first match.
const std::array<DispatchMember, 43> kTable = {{
    KV_SHORT(1, "ImageMode", m_imageMode),
    KV_STRING(2, "InputImageURL", m_inputImageURL),
    KV_STRING(3, "OutputImageURL", m_outputImageURL),
    KV_SHORT(4, "DeterminationResultCode", m_determinationResultCode),
    KV_STRING(5, "ServerIP", m_serverIP),
    KV_STRING(6, "LoginID", m_loginID),
    KV_STRING(7, "LoginPW", m_loginPW),
    KV_BOOL(8, "SilentMode", m_silentMode),
    KV_BOOL(9, "MenuMode", m_menuMode),
    DispatchMember{10, "BackColor", MemberKind::kProperty, VarType::kColour, 0, VarType::kEmpty,
                   nullptr, false, [](const C& c) { return Variant::Colour(c.m_backColor); },
                   [](C& c, const Variant& v) { c.m_backColor = v.AsColour(); }, nullptr},
    KV_SHORT(11, "DetectionResultCode", m_detectionResultCode),
    KV_SHORT(12, "VerificationResultCode", m_verificationResultCode),
    KV_STRING(13, "WebServerIP", m_webServerIP),
    KV_STRING(14, "WebServerPort", m_webServerPort),
    KV_STRING(15, "GYNO", m_GYNO),
    KV_STRING(16, "DIV", m_DIV),
    KV_STRING(17, "SUNO", m_SUNO),
    KV_STRING(18, "JISOCD", m_JISOCD),
    KV_STRING(19, "LCSNO", m_LCSNO),
    KV_STRING(20, "DownloadProgram", m_downloadProgram),
    KV_STRING(21, "UploadProgram", m_uploadProgram),
    KV_STRING(22, "FileName", m_fileName),
    KV_STRING(23, "UpDiv", m_upDiv),
    KV_STRING(24, "UserID", m_userID),
    KV_STRING(25, "ExtParam1", m_extParam[0]),
    KV_STRING(26, "ExtParam2", m_extParam[1]),
    KV_STRING(27, "ExtParam3", m_extParam[2]),
    KV_STRING(28, "ExtParam4", m_extParam[3]),
    KV_STRING(29, "ExtParam5", m_extParam[4]),
    KV_SHORT(30, "DeterminationResultScore", m_determinationResultScore),
    KV_SHORT(31, "DeterminationThresholdLow", m_determinationThresholdLow),
    KV_SHORT(32, "DeterminationThresholdHigh", m_determinationThresholdHigh),
    KV_METHOD(33, "ImageLoadURL", VarType::kBool, true, return Variant::Bool(c.ImageLoadURL())),
    KV_METHOD(34, "ImageSaveURL", VarType::kBool, true, return Variant::Bool(c.ImageSaveURL())),
    KV_METHOD(35, "Determination", VarType::kShort, true, return Variant::Short(c.Determination())),
    KV_METHOD(36, "MakeFacialImage", VarType::kBool, true,
              return Variant::Bool(c.MakeFacialImage())),
    KV_METHOD(37, "VerifyFacialImage", VarType::kLong, true,
              return Variant::Long(c.VerifyFacialImage())),
    KV_METHOD(38, "CommonDlg", VarType::kString, true, return Variant::String(c.CommonDlg())),
    KV_METHOD(39, "ManualDlg", VarType::kBool, true, return Variant::Bool(c.ManualDlg())),
    DispatchMember{
        40, "RotationCheck", MemberKind::kMethod, VarType::kString, 1, VarType::kString,
        "SrcImagePath", true, nullptr, nullptr,
        [](C& c, Args a) -> Variant { return Variant::String(c.RotationCheck(a[0].AsString())); }},
    KV_METHOD(41, "IsNormalizedImage", VarType::kShort, false,
              return Variant::Short(c.IsNormalizedImage())),
    KV_BOOL(kDispidPrecisePupils, "PrecisePupils", m_precisePupils),
    KV_METHOD(kDispidAboutBox, "AboutBox", VarType::kEmpty, false, c.AboutBox(); return Variant()),
}};

#undef KV_SHORT
#undef KV_BOOL
#undef KV_STRING
#undef KV_METHOD

// Events are kept out of kTable, so looking up "DblClick" with GetIdOfName gives kUnknownName and
// its DISPID cannot be invoked.
const std::array<DispatchEvent, 1> kEvents = {{{kDispidDblClick, "DblClick"}}};

// Only A to Z are folded, whatever the locale: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'. Other
// bytes pass unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The loop indexes b with a's length, so unequal lengths must be ruled out first.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// kOk maps to kOk, so callers can test a conversion in one if statement. A value outside the
// enumerators ends as a type mismatch and never passes for success.
DispatchError FromConvert(ConvertError e) {
    switch (e) {
        case ConvertError::kOk:
            return DispatchError::kOk;
        case ConvertError::kTypeMismatch:
            return DispatchError::kTypeMismatch;
        case ConvertError::kOverflow:
            return DispatchError::kOverflow;
    }
    return DispatchError::kTypeMismatch;
}

}  // namespace

// The span views the static table, so it stays valid while the program runs and the caller owns
// nothing.
std::span<const DispatchMember> DispatchTable() {
    return kTable;
}
std::span<const DispatchEvent> EventTable() {
    return kEvents;
}

// A linear search; the pointer leads into the static table, must not be freed and can be kept.
const DispatchMember* FindMember(int32_t dispid) {
    for (const DispatchMember& m : kTable)
        if (m.dispid == dispid) return &m;
    return nullptr;
}

const DispatchMember* FindMember(std::string_view name) {
    for (const DispatchMember& m : kTable)
        if (EqualsNoCase(m.name, name)) return &m;
    return nullptr;
}

// On an unknown name *dispid keeps its old value. "imagemode" gives 1, as case is ignored.
DispatchError GetIdOfName(std::string_view name, int32_t* dispid) {
    const DispatchMember* m = FindMember(name);
    if (!m) return DispatchError::kUnknownName;
    if (dispid) *dispid = m->dispid;
    return DispatchError::kOk;
}

// The checks run in a fixed order: DISPID, kind of access, argument count, conversion. The first
// failure is the one reported, so a put on method 33 without arguments gives kNotAProperty and not
// kBadArgCount.
DispatchError CheckInvoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args,
                          std::vector<Variant>* coerced) {
    const DispatchMember* m = FindMember(dispid);
    if (!m) return DispatchError::kUnknownDispid;
    // Converted values gather here and reach the caller only at the end, so a failing argument
    // leaves *coerced as it was.
    std::vector<Variant> out;
    switch (kind) {
        case InvokeKind::kGet:
            if (m->kind != MemberKind::kProperty) return DispatchError::kNotAProperty;
            if (!args.empty()) return DispatchError::kBadArgCount;
            break;
        // The braces end the scope of v before the next case label; without them the jump to
        // kMethod would cross its initialization and not compile.
        case InvokeKind::kPut: {
            if (m->kind != MemberKind::kProperty) return DispatchError::kNotAProperty;
            if (args.size() != 1) return DispatchError::kBadArgCount;
            Variant v;
            if (DispatchError e = FromConvert(args[0].ConvertTo(m->type, &v));
                e != DispatchError::kOk)
                return e;
            out.push_back(std::move(v));
            break;
        }
        case InvokeKind::kMethod:
            if (m->kind != MemberKind::kMethod) return DispatchError::kNotAMethod;
            if (args.size() != size_t(m->argCount)) return DispatchError::kBadArgCount;
            // One argType serves for every argument, which is enough while no method takes more
            // than one.
            for (const Variant& a : args) {
                Variant v;
                if (DispatchError e = FromConvert(a.ConvertTo(m->argType, &v));
                    e != DispatchError::kOk)
                    return e;
                out.push_back(std::move(v));
            }
            break;
    }
    if (coerced) *coerced = std::move(out);
    return DispatchError::kOk;
}

DispatchError Invoke(CActiveKestrovaCtrl& control, int32_t dispid, InvokeKind kind,
                     std::span<const Variant> args, Variant* result) {
    std::vector<Variant> coerced;
    if (DispatchError e = CheckInvoke(dispid, kind, args, &coerced); e != DispatchError::kOk)
        return e;
    // FindMember cannot return null here, because CheckInvoke has already refused an unknown
    // DISPID.
    const DispatchMember& m = *FindMember(dispid);
    switch (kind) {
        case InvokeKind::kGet:
            if (result) *result = m.get(control);
            break;
        case InvokeKind::kPut:
            // coerced[0] exists because CheckInvoke accepts a put only with exactly one argument.
            // The modified flag is raised even when the new value equals the old one.
            m.put(control, coerced[0]);
            // A set only stores and marks modified: no redraw, reload or reassessment.
            control.SetModified(true);
            // A put has no value to give back; the caller's variable is emptied so that it does
            // not keep an earlier result.
            if (result) *result = Variant();
            break;
        case InvokeKind::kMethod: {
            // The method runs even when the caller passes no result pointer; its value is then
            // dropped.
            Variant r = m.invoke(control, coerced);
            if (result) *result = std::move(r);
            break;
        }
    }
    return DispatchError::kOk;
}

DispatchError GetProperty(CActiveKestrovaCtrl& control, int32_t dispid, Variant* value) {
    return Invoke(control, dispid, InvokeKind::kGet, {}, value);
}

// The span covers the caller's single value without copying it, which is enough because it is used
// only during this call.
DispatchError PutProperty(CActiveKestrovaCtrl& control, int32_t dispid, const Variant& value) {
    return Invoke(control, dispid, InvokeKind::kPut, std::span<const Variant>(&value, 1), nullptr);
}

std::string DispatchPropertyAccess::GetText(std::string_view name) const {
    const DispatchMember* m = FindMember(name);
    // The kind test must come before the call below, since method rows have a null get. The empty
    // text returned here looks the same as a property that is empty.
    if (!m || m->kind != MemberKind::kProperty) return {};
    return m->get(control_).ToText();
}

int64_t DispatchPropertyAccess::GetNumber(std::string_view name) const {
    const DispatchMember* m = FindMember(name);
    if (!m || m->kind != MemberKind::kProperty) return 0;
    const Variant v = m->get(control_);
    switch (v.type()) {
        case VarType::kBool:
            return v.AsBool() ? 1 : 0;
        case VarType::kShort:
            return v.AsShort();
        case VarType::kLong:
            return v.AsLong();
        case VarType::kColour:
            // The colour widens without a sign, so 0x80000000 reads as 2147483648 and not as a
            // negative number.
            return v.AsColour();
        case VarType::kEmpty:
        // Text is not parsed: WebServerPort reads as 0 here even when it holds "8080".
        case VarType::kString:
            break;
    }
    return 0;
}

// No kind test is needed, because PutProperty refuses a method. Its error is dropped, so text that
// cannot be converted to the property's type changes nothing and the caller is not told.
void DispatchPropertyAccess::SetText(std::string_view name, const std::string& value) {
    if (const DispatchMember* m = FindMember(name))
        PutProperty(control_, m->dispid, Variant::String(value));
}

void DispatchPropertyAccess::SetNumber(std::string_view name, int64_t value) {
    const DispatchMember* m = FindMember(name);
    if (!m || m->kind != MemberKind::kProperty) return;
    Variant v;
    switch (m->type) {
        case VarType::kBool:
            v = Variant::Bool(value != 0);
            break;
        case VarType::kShort:
            // The range is tested before narrowing: 40000 is ignored, where the cast alone would
            // store -25536.
            if (value < INT16_MIN || value > INT16_MAX) return;
            v = Variant::Short(int16_t(value));
            break;
        case VarType::kColour:
            // Without this test -1 would wrap to 0xFFFFFFFF in the cast.
            if (value < 0 || value > int64_t(UINT32_MAX)) return;
            v = Variant::Colour(uint32_t(value));
            break;
        // Of these three types only kString occurs among the property rows, so the number is
        // stored as decimal text, 8080 as "8080".
        case VarType::kLong:
        case VarType::kString:
        case VarType::kEmpty:
            v = Variant::String(std::to_string(value));
            break;
    }
    PutProperty(control_, m->dispid, v);
}

}  // namespace kestrova
