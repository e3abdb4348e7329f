// The property page model: what it shows, the order and rules of Apply.
#include <gtest/gtest.h>

#include <map>

#include "dialogs/PropertyPage.h"

namespace kestrova {
namespace {

using Page = CActiveKestrovaPropPage;

// A control's properties as a map, recording every write in order.
class FakeControl : public PropertyAccess {
  public:
    // The transparent comparator lets find take a string_view without building a string for each
    // lookup.
    std::map<std::string, std::string, std::less<>> texts{
        {"ServerIP", "127.0.0.1"}, {"WebServerIP", "127.0.0.1"},
        {"WebServerPort", "8080"}, {"LoginID", ""},
        {"LoginPW", ""},           {"InputImageURL", ""},
        {"OutputImageURL", ""}};
    std::map<std::string, int64_t, std::less<>> numbers{
        {"ImageMode", 0}, {"SilentMode", 0}, {"MenuMode", 1}, {"BackColor", 0xFFFFFF}};
    std::vector<std::string> writes;

    // The result of find is used directly, so each name the page asks for must be a key in the
    // maps above.
    std::string GetText(std::string_view n) const override { return texts.find(n)->second; }
    int64_t GetNumber(std::string_view n) const override { return numbers.find(n)->second; }
    void SetText(std::string_view n, const std::string& v) override {
        // Unlike find, operator[] needs a real std::string key.
        texts[std::string(n)] = v;
        writes.emplace_back(n);
    }
    void SetNumber(std::string_view n, int64_t v) override {
        numbers[std::string(n)] = v;
        writes.emplace_back(n);
    }
};

TEST(PropertyPage, OpensWithCurrentValuesInDecimal) {
    FakeControl control;
    Page page(control);
    page.Open();
    EXPECT_EQ(page.FieldText(214), "0");
    EXPECT_EQ(page.FieldText(215), "0");
    EXPECT_EQ(page.FieldText(216), "1");
    EXPECT_EQ(page.FieldText(218), "8080");
    // The colour 0xFFFFFF is shown in decimal like the other numbers.
    EXPECT_EQ(page.FieldText(212), "16777215");
    EXPECT_EQ(Page::Title(), "General");
    // Filling the fields on opening must not count as editing, or the first Apply would write
    // every property.
    for (const auto& f : Page::kFields)
        EXPECT_FALSE(page.FieldChanged(f.id));
}

TEST(PropertyPage, InvalidNumberStopsApplyAndWritesNothing) {
    FakeControl control;
    Page page(control);
    page.Open();
    page.EditField(207, "operator");
    // The valid edit of 207 is there to show that one bad number holds back the good fields too:
    // all numbers are checked before the first write.
    page.EditField(214, "two");
    const auto out = page.Apply();
    EXPECT_FALSE(out.applied);
    EXPECT_EQ(out.focusField, 214);
    EXPECT_EQ(out.message, "정수를 입력하십시오.");
    EXPECT_TRUE(control.writes.empty());
    EXPECT_TRUE(page.FieldChanged(207)) << "the edit must survive the failed apply";

    // BackColor is read first: with both fields wrong, the focus goes to BackColor.
    page.EditField(212, "-1");
    // Field 214 is still wrong here, so the answer depends on the order of checking, not on the
    // order of editing.
    EXPECT_EQ(page.Apply().focusField, 212);

    page.EditField(212, "255");
    // Blanks around the number are accepted, and the property receives 2.
    page.EditField(214, " 2 ");
    const auto ok = page.Apply();
    EXPECT_TRUE(ok.applied);
    // Writes follow the page's own order. LoginID was edited first but comes after BackColor.
    EXPECT_EQ(control.writes, (std::vector<std::string>{"BackColor", "LoginID", "ImageMode"}));
    EXPECT_EQ(control.numbers["ImageMode"], 2);
    EXPECT_EQ(control.numbers["BackColor"], 255);
    EXPECT_EQ(control.texts["LoginID"], "operator");
}

TEST(PropertyPage, OnlyChangedFieldsAreWrittenOncePerEdit) {
    FakeControl control;
    Page page(control);
    page.Open();
    page.EditField(207, "kim");
    EXPECT_EQ(page.Apply().written, 1);
    EXPECT_EQ(control.writes, (std::vector<std::string>{"LoginID"}));
    // A successful Apply clears the changed marks, so a property is not sent twice for one edit.
    EXPECT_EQ(page.Apply().written, 0) << "a second apply without edits writes again";
    page.EditField(215, "0");  // typed, even if the same text: the field counts as changed
    page.Apply();
    // The last entry would still be LoginID if the retyped field had been skipped.
    EXPECT_EQ(control.writes.back(), "SilentMode");
}

struct ParseCase {
    std::string text;
    Page::FieldType type;
    // Without a value the text is expected to be rejected, which keeps a refusal apart from a
    // valid 0.
    std::optional<int64_t> value;
};
class PropertyPageNumber : public testing::TestWithParam<ParseCase> {};
TEST_P(PropertyPageNumber, AcceptsWholeNumbersOfTheType) {
    // The quotes in the message make empty texts and blanks visible when a case fails.
    EXPECT_EQ(Page::ParseNumber(GetParam().text, GetParam().type), GetParam().value)
        << "'" << GetParam().text << "'";
}
using T = Page::FieldType;
// Each type is tried at its limits: a short ends at 32767, an int rejects 2147483648, and a colour
// is unsigned with 4294967295 as its largest value. The twenty nines exceed even 64 bits, so
// overflow while reading the digits must be a refusal and not a wrapped number. Signs need digits
// after them, and hexadecimal, fractions and inner blanks are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, PropertyPageNumber,
    testing::Values(
        ParseCase{"12", T::kShort, 12}, ParseCase{"  -7 ", T::kShort, -7},
        ParseCase{"+3", T::kShort, 3}, ParseCase{"32767", T::kShort, 32767},
        ParseCase{"32768", T::kShort, std::nullopt}, ParseCase{"-32769", T::kShort, std::nullopt},
        ParseCase{"", T::kShort, std::nullopt}, ParseCase{"-", T::kShort, std::nullopt},
        ParseCase{"1.5", T::kInt, std::nullopt}, ParseCase{"0x10", T::kInt, std::nullopt},
        ParseCase{"1 2", T::kInt, std::nullopt}, ParseCase{"2147483648", T::kInt, std::nullopt},
        ParseCase{"4294967295", T::kColour, 4294967295},
        ParseCase{"4294967296", T::kColour, std::nullopt},
        ParseCase{"-1", T::kColour, std::nullopt},
        ParseCase{"99999999999999999999", T::kColour, std::nullopt}));

}  // namespace
}  // namespace kestrova
