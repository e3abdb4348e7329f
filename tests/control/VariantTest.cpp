// Conversions between automation values, as a script host hands them to the control.
#include "control/Variant.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// One conversion and its outcome. For a case that fails, want stays an empty Variant and is not
// looked at.
struct ConvertCase {
    const char* label;
    Variant from;
    VarType to;
    ConvertError error;
    Variant want;  // when error is kOk
};

class VariantConvert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(VariantConvert, MatchesAutomationRules) {
    const ConvertCase& c = GetParam();
    // A string that no case expects, so a failed conversion that writes to its output, even
    // partly, is noticed.
    Variant out = Variant::String("untouched");
    const ConvertError e = c.from.ConvertTo(c.to, &out);
    // Stops here on a wrong error code, since the checks below choose what out should hold by the
    // expected one.
    ASSERT_EQ(e, c.error) << "have " << to_string(e) << ", want " << to_string(c.error);
    if (c.error == ConvertError::kOk) {
        // The type is checked by itself, so a value that arrives under the wrong type is reported
        // as such.
        EXPECT_EQ(out.type(), c.to);
        EXPECT_EQ(out, c.want) << "have " << out.ToText() << ", want " << c.want.ToText();
    } else {
        EXPECT_EQ(out, Variant::String("untouched")) << "a failed conversion changed its output";
    }
}

// Halves round to the even neighbour, so "2.5" gives 2 and "3.5" gives 4. An empty Variant
// converts to 0, but empty text is a type mismatch. Well-formed numbers that do not fit overflow,
// as 32768 does for a short, while malformed text mismatches. True is -1 as a number, the
// automation convention. A negative long keeps its bits as a colour: -2147483643 plus 4294967296
// is 2147483653, which is 0x80000005. The text "4294967296" is one past the largest 32-bit value
// and overflows.
const ConvertCase kCases[] = {
    {"TextToShort", Variant::String("5"), VarType::kShort, ConvertError::kOk, Variant::Short(5)},
    {"TextWithBlanksAndSign", Variant::String("  -12 "), VarType::kShort, ConvertError::kOk,
     Variant::Short(-12)},
    {"TextFractionRoundsHalfEven", Variant::String("2.5"), VarType::kShort, ConvertError::kOk,
     Variant::Short(2)},
    {"TextFractionRoundsUp", Variant::String("3.5"), VarType::kShort, ConvertError::kOk,
     Variant::Short(4)},
    {"TextShortMax", Variant::String("32767"), VarType::kShort, ConvertError::kOk,
     Variant::Short(32767)},
    {"TextShortOverflow", Variant::String("32768"), VarType::kShort, ConvertError::kOverflow, {}},
    {"HugeTextOverflows",
     Variant::String("99999999999999999999"),
     VarType::kLong,
     ConvertError::kOverflow,
     {}},
    {"LettersAreNoShort", Variant::String("abc"), VarType::kShort, ConvertError::kTypeMismatch, {}},
    {"EmptyTextIsNoShort", Variant::String(""), VarType::kShort, ConvertError::kTypeMismatch, {}},
    {"TrailingJunk", Variant::String("5x"), VarType::kShort, ConvertError::kTypeMismatch, {}},
    {"LoneSign", Variant::String("-"), VarType::kShort, ConvertError::kTypeMismatch, {}},
    {"EmptyIsZero", Variant(), VarType::kShort, ConvertError::kOk, Variant::Short(0)},
    {"TrueIsMinusOne", Variant::Bool(true), VarType::kShort, ConvertError::kOk, Variant::Short(-1)},
    {"LongToShortOverflow", Variant::Long(70000), VarType::kShort, ConvertError::kOverflow, {}},
    {"TextTrueAnyCase", Variant::String("TRUE"), VarType::kBool, ConvertError::kOk,
     Variant::Bool(true)},
    {"TextFalseAnyCase", Variant::String("false"), VarType::kBool, ConvertError::kOk,
     Variant::Bool(false)},
    {"TextOneIsTrue", Variant::String("1"), VarType::kBool, ConvertError::kOk, Variant::Bool(true)},
    {"TextZeroIsFalse", Variant::String("0"), VarType::kBool, ConvertError::kOk,
     Variant::Bool(false)},
    {"TextYesIsNoBool", Variant::String("yes"), VarType::kBool, ConvertError::kTypeMismatch, {}},
    {"NonZeroShortIsTrue", Variant::Short(-7), VarType::kBool, ConvertError::kOk,
     Variant::Bool(true)},
    {"ShortToText", Variant::Short(70), VarType::kString, ConvertError::kOk, Variant::String("70")},
    {"BoolToText", Variant::Bool(true), VarType::kString, ConvertError::kOk,
     Variant::String("True")},
    {"ColourToText", Variant::Colour(0xFFFFFF), VarType::kString, ConvertError::kOk,
     Variant::String("16777215")},
    {"EmptyToText", Variant(), VarType::kString, ConvertError::kOk, Variant::String("")},
    {"HexTextToColour", Variant::String("&H80000005"), VarType::kColour, ConvertError::kOk,
     Variant::Colour(0x80000005)},
    {"ZeroXTextToColour", Variant::String("0xff"), VarType::kColour, ConvertError::kOk,
     Variant::Colour(0xFF)},
    {"NegativeLongKeepsColourBits", Variant::Long(-2147483643), VarType::kColour, ConvertError::kOk,
     Variant::Colour(0x80000005)},
    {"ColourAbove32BitsOverflows",
     Variant::String("4294967296"),
     VarType::kColour,
     ConvertError::kOverflow,
     {}},
    {"BigColourIsNoShort", Variant::Colour(0xFFFFFF), VarType::kShort, ConvertError::kOverflow, {}},
    {"BadHexDigit", Variant::String("&HZZ"), VarType::kColour, ConvertError::kTypeMismatch, {}},
};

// The prefix makes this suite Table/VariantConvert, so the plain test below can use the name
// VariantConvert without a clash. Labels must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, VariantConvert, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(VariantConvert, TextKeepsItsBytes) {
    // Two characters of three bytes each. Converting a string to a string has to copy these six
    // bytes without passing through another code page.
    const std::string korean = "\xED\x9A\x8C\xEC\xA0\x84";  // "회전" in UTF-8
    Variant out;
    ASSERT_EQ(Variant::String(korean).ConvertTo(VarType::kString, &out), ConvertError::kOk);
    EXPECT_EQ(out.AsString(), korean);
}

}  // namespace
}  // namespace kestrova
