// Opening and applying the property page.
#include "dialogs/PropertyPage.h"

#include <cctype>
#include <limits>

namespace kestrova {

int CActiveKestrovaPropPage::IndexOf(int fieldId) const {
    for (size_t i = 0; i < kFields.size(); ++i)
        if (kFields[i].id == fieldId) return int(i);
    return -1;
}

// Reloads each text from the control and clears its mark, so edits that were not applied are
// dropped.
void CActiveKestrovaPropPage::Open() {
    for (size_t i = 0; i < kFields.size(); ++i) {
        const Field& f = kFields[i];
        texts_[i] = f.type == FieldType::kText ? control_.GetText(f.property)
                                               : std::to_string(control_.GetNumber(f.property));
        changed_[i] = false;
    }
}

void CActiveKestrovaPropPage::EditField(int fieldId, const std::string& text) {
    const int i = IndexOf(fieldId);
    if (i < 0) return;
    texts_[i] = text;
    // The field counts as changed even when the new text equals the old one, so Apply() will write
    // it.
    changed_[i] = true;
}

const std::string& CActiveKestrovaPropPage::FieldText(int fieldId) const {
    // A static empty string gives the returned reference something lasting to refer to when the id
    // is unknown.
    static const std::string none;
    const int i = IndexOf(fieldId);
    return i < 0 ? none : texts_[i];
}

bool CActiveKestrovaPropPage::FieldChanged(int fieldId) const {
    const int i = IndexOf(fieldId);
    return i >= 0 && changed_[i];
}

// Accepts optional white space, one optional sign, at least one digit and trailing white space,
// and nothing else: " -12 " gives -12, while "+", "12a" and "1 2" give no value.
std::optional<int64_t> CActiveKestrovaPropPage::ParseNumber(const std::string& text,
                                                            FieldType type) {
    size_t i = 0;
    const size_t n = text.size();
    // The cast is needed because std::isspace is undefined for negative char values other than
    // EOF.
    auto space = [&](size_t k) { return std::isspace(static_cast<unsigned char>(text[k])) != 0; };
    while (i < n && space(i))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digitsStart = i;
    int64_t value = 0;
    constexpr int64_t kCap = int64_t(1) << 40;  // beyond every type's range
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value at or below 2^40 before the next multiplication,
        // so a digit string of any length cannot overflow int64_t.
        if (value > kCap) return std::nullopt;
        ++i;
    }
    if (i == digitsStart) return std::nullopt;
    while (i < n && space(i))
        ++i;
    if (i != n) return std::nullopt;
    if (negative) value = -value;
    // The range depends on the field type: 40000 is refused for kShort but accepted for kInt, and
    // -1 is refused for kColour.
    int64_t lo = 0, hi = 0;
    switch (type) {
        case FieldType::kShort:
            lo = std::numeric_limits<int16_t>::min();
            hi = std::numeric_limits<int16_t>::max();
            break;
        case FieldType::kInt:
            lo = std::numeric_limits<int32_t>::min();
            hi = std::numeric_limits<int32_t>::max();
            break;
        case FieldType::kColour:
            lo = 0;
            hi = std::numeric_limits<uint32_t>::max();
            break;
        case FieldType::kText:
            return std::nullopt;
    }
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

// Works in two passes so that a bad number leaves the control untouched: the first parses every
// numeric field, changed or not, and the second writes. The first failure in kApplyOrder decides
// the focus field and message.
CActiveKestrovaPropPage::ApplyOutcome CActiveKestrovaPropPage::Apply() {
    ApplyOutcome out;
    // Indexed like kFields. Text fields keep an unused 0 here, as the second pass takes their
    // value from texts_.
    std::array<int64_t, 11> numbers{};
    for (int id : kApplyOrder) {
        const int i = IndexOf(id);
        const Field& f = kFields[size_t(i)];
        if (f.type == FieldType::kText) continue;
        const auto v = ParseNumber(texts_[size_t(i)], f.type);
        if (!v) {
            out.focusField = id;
            out.message =
                std::string(f.type == FieldType::kColour ? resources::text::kEnterPositiveInteger
                                                         : resources::text::kEnterInteger);
            return out;
        }
        numbers[size_t(i)] = *v;
    }
    for (int id : kApplyOrder) {
        const size_t i = size_t(IndexOf(id));
        if (!changed_[i]) continue;
        const Field& f = kFields[i];
        if (f.type == FieldType::kText)
            control_.SetText(f.property, texts_[i]);
        else
            control_.SetNumber(f.property, numbers[i]);
        // Clearing the mark after the write means a second Apply() without further edits writes
        // nothing.
        changed_[i] = false;
        ++out.written;
    }
    out.applied = true;
    return out;
}

}  // namespace kestrova
