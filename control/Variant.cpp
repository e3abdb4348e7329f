// Conversions between automation values. Numbers are parsed by hand (no locale, no exceptions)
// into a 64-bit intermediate so that every range check happens before narrowing.
#include "control/Variant.h"

#include <limits>

namespace kestrova {

const char* to_string(VarType type) {
    switch (type) {
        case VarType::kEmpty:
            return "empty";
        case VarType::kBool:
            return "bool";
        case VarType::kShort:
            return "short";
        case VarType::kLong:
            return "long";
        case VarType::kString:
            return "string";
        case VarType::kColour:
            return "colour";
    }
    // Every listed enumerator returns inside the switch, so only a value cast in from outside the
    // enumeration gets here.
    return "?";
}

const char* to_string(ConvertError error) {
    switch (error) {
        case ConvertError::kOk:
            return "ok";
        case ConvertError::kTypeMismatch:
            return "type mismatch";
        case ConvertError::kOverflow:
            return "overflow";
    }
    return "?";
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Folds ASCII letters only and ignores the locale; bytes of multi-byte UTF-8 characters pass
// through unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The loop stops at the shorter text, so the final test demands that both end together: "tru"
// against "true" matches three letters and still fails.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return i == a.size() && !b[i];
}

// Only spaces and tabs are removed, so a line break at either end stays and later makes a number a
// type mismatch. Text of blanks alone gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Parses text as a number. kOverflow beyond +-2^40 (far outside every target, so the caller's
// range check decides), kTypeMismatch when it is no number.
ConvertError ParseNumber(const std::string& raw, int64_t& out) {
    const std::string s = Trim(raw);
    // Testing the cap after each digit keeps the arithmetic within 64 bits: the value is at most
    // 2^40 before a step, so times 16 plus 15 stays near 2^44, however many digits follow.
    constexpr int64_t kCap = int64_t(1) << 40;
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size()) return ConvertError::kTypeMismatch;

    // At least one character must follow the prefix. A bare "0x" is therefore read as decimal: the
    // 0 is taken, the x is left over and the result is a type mismatch.
    const bool hex = (s.size() - i > 2) && ((s[i] == '&' && Lower(s[i + 1]) == 'h') ||
                                            (s[i] == '0' && Lower(s[i + 1]) == 'x'));
    int64_t value = 0;
    if (hex) {
        i += 2;
        for (; i < s.size(); ++i) {
            const char c = Lower(s[i]);
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                return ConvertError::kTypeMismatch;
            value = value * 16 + digit;
            // Overflow is returned before the remaining characters are seen, so a very long run of
            // digits followed by letters reports overflow, not a type mismatch.
            if (value > kCap) return ConvertError::kOverflow;
        }
        // Hexadecimal reads as an unsigned number: "&H80000005" is a system colour, not -2^31+5.
        out = negative ? -value : value;
        return ConvertError::kOk;
    }

    // Set by digits on either side of the point, so "5." and ".5" are numbers while "." and "-"
    // are not.
    bool anyDigit = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        anyDigit = true;
        value = value * 10 + (s[i] - '0');
        if (value > kCap) return ConvertError::kOverflow;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        // Round half to even on the fraction's digits.
        int first = -1;
        bool restNonZero = false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            anyDigit = true;
            if (first < 0)
                first = s[i] - '0';
            else if (s[i] != '0')
                restNonZero = true;
        }
        // The value is still a magnitude here and takes its sign afterwards, so negatives round
        // like positives. "2.5" stays 2, "3.5" becomes 4, "2.51" becomes 3 through restNonZero,
        // and "-2.5" gives -2.
        if (first > 5 || (first == 5 && (restNonZero || (value & 1)))) ++value;
    }
    // Leftover characters fail the whole text, so "1e3" and "1.2.3" are mismatches.
    if (!anyDigit || i != s.size()) return ConvertError::kTypeMismatch;
    out = negative ? -value : value;
    return ConvertError::kOk;
}

}  // namespace

// Each path finishes reading this value before it assigns *out, so out may point to the same
// object.
ConvertError Variant::ConvertTo(VarType target, Variant* out) const {
    if (type() == target) {
        *out = *this;
        return ConvertError::kOk;
    }
    if (target == VarType::kString) {
        *out = String(ToText());
        return ConvertError::kOk;
    }
    if (target == VarType::kEmpty) {
        *out = Variant();
        return ConvertError::kOk;
    }

    // Every other target is numeric or bool: read the source as a 64-bit number first.
    int64_t n = 0;
    switch (type()) {
        case VarType::kEmpty:
            n = 0;
            break;
        case VarType::kBool:
            // True becomes -1, so it reads as -1 in a short or long and as 0xFFFFFFFF in a colour.
            n = AsBool() ? -1 : 0;
            break;
        case VarType::kShort:
            n = AsShort();
            break;
        case VarType::kLong:
            n = AsLong();
            break;
        // The colour widens as unsigned: 0x80000005 becomes 2147483653, which then overflows a
        // long instead of turning negative.
        case VarType::kColour:
            n = AsColour();
            break;
        case VarType::kString:
            // The words count only for a bool target; "true" as a short goes to the number parser
            // and is a mismatch. Other text becomes a bool through its rounded number, so "0.5"
            // rounds to 0 and is false, while "0.6" is true.
            if (target == VarType::kBool) {
                const std::string t = Trim(AsString());
                if (EqualsNoCase(t, "true") || EqualsNoCase(t, "#true#")) {
                    *out = Bool(true);
                    return ConvertError::kOk;
                }
                if (EqualsNoCase(t, "false") || EqualsNoCase(t, "#false#")) {
                    *out = Bool(false);
                    return ConvertError::kOk;
                }
            }
            if (ConvertError e = ParseNumber(AsString(), n); e != ConvertError::kOk) return e;
            break;
    }

    switch (target) {
        case VarType::kBool:
            *out = Bool(n != 0);
            return ConvertError::kOk;
        // The range check sees the rounded number: "32767.5" rounds to 32768 and overflows.
        case VarType::kShort:
            if (n < std::numeric_limits<int16_t>::min() || n > std::numeric_limits<int16_t>::max())
                return ConvertError::kOverflow;
            *out = Short(int16_t(n));
            return ConvertError::kOk;
        case VarType::kLong:
            if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
                return ConvertError::kOverflow;
            *out = Long(int32_t(n));
            return ConvertError::kOk;
        // Accepts -2147483648 to 4294967295. The long -2147483643 wraps modulo 2^32 to 2147483653,
        // which is 0x80000005.
        case VarType::kColour:
            // A colour is 32 bits; a negative long keeps its bit pattern.
            if (n < std::numeric_limits<int32_t>::min() ||
                n > int64_t(std::numeric_limits<uint32_t>::max()))
                return ConvertError::kOverflow;
            *out = Colour(uint32_t(n));
            return ConvertError::kOk;
        case VarType::kEmpty:
        case VarType::kString:
            break;  // handled above
    }
    return ConvertError::kTypeMismatch;
}

// The text of a bool or number converts back to the same value through ConvertTo. Colours print as
// unsigned decimal, so 0x80000005 gives "2147483653", not a negative number.
std::string Variant::ToText() const {
    switch (type()) {
        case VarType::kEmpty:
            return std::string();
        case VarType::kBool:
            return AsBool() ? "True" : "False";
        case VarType::kShort:
            return std::to_string(AsShort());
        case VarType::kLong:
            return std::to_string(AsLong());
        case VarType::kString:
            return AsString();
        case VarType::kColour:
            return std::to_string(AsColour());
    }
    return std::string();
}

}  // namespace kestrova
