// A small automation value: empty, bool, short, long, string or colour, and the conversions a
// script host relies on when it hands a value of one type to a member of another (the text "5"
// to a short, "TRUE" or "1" to a bool, 70 to a string, ...).
//
// Strings are bytes in the user's locale encoding (UTF-8 on Linux), kept as they are.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

// kColour is the host's colour type: red + 256 green + 65536 blue, the high byte telling system
// colours (0x80) and palette entries (0x01, 0x02) apart.
enum class VarType { kEmpty, kBool, kShort, kLong, kString, kColour };
// "empty", "bool", "short", "long", "string", "colour".
const char* to_string(VarType type);

// Why a conversion failed.
enum class ConvertError {
    kOk,
    kTypeMismatch,  // the value has no reading as the target type ("abc" as a short)
    kOverflow,      // a number outside the target's range (40000 as a short)
};
const char* to_string(ConvertError error);

class Variant {
  public:
    Variant() = default;
    static Variant Bool(bool v) { return Variant(VarType::kBool, v ? 1 : 0); }
    static Variant Short(int16_t v) { return Variant(VarType::kShort, v); }
    static Variant Long(int32_t v) { return Variant(VarType::kLong, v); }
    static Variant String(std::string v) {
        Variant r(VarType::kString, 0);
        r.text_ = std::move(v);
        return r;
    }
    static Variant Colour(uint32_t v) { return Variant(VarType::kColour, v); }

    VarType type() const { return type_; }
    bool IsEmpty() const { return type_ == VarType::kEmpty; }

    // Typed reads; each requires type() to be that type.
    bool AsBool() const { return number_ != 0; }
    int16_t AsShort() const { return int16_t(number_); }
    int32_t AsLong() const { return int32_t(number_); }
    const std::string& AsString() const { return text_; }
    uint32_t AsColour() const { return uint32_t(number_); }

    // Converts to `target` as automation would:
    //  - empty reads as 0, FALSE or "";
    //  - bool as a number is -1 (TRUE) or 0; a number as a bool is TRUE when non-zero;
    //  - text as a number: optional blanks, an optional sign, decimal digits with an optional
    //    fraction (rounded half to even), or hexadecimal "&H..." / "0x..." read as unsigned;
    //    text as a bool: "TRUE"/"FALSE" in any case, or a number;
    //  - a colour is an unsigned 32-bit number; a negative long as a colour keeps its 32 bits
    //    (as &H80000005 reaches a colour property from a script);
    //  - any value as text: numbers in decimal, bools as "True"/"False".
    // Ensures: on kOk, *out holds a value of type `target`; otherwise *out is unchanged.
    ConvertError ConvertTo(VarType target, Variant* out) const;

    // The value as text (ConvertTo(kString)), for messages and output.
    std::string ToText() const;

    friend bool operator==(const Variant&, const Variant&) = default;

  private:
    Variant(VarType type, int64_t number) : type_(type), number_(number) {}
    // One tagged record rather than std::variant: only the field of type_ is ever set, so
    // equality compares values of the same type only.
    VarType type_ = VarType::kEmpty;
    int64_t number_ = 0;  // bool (0 or 1), short, long or colour
    std::string text_;    // string
};

}  // namespace kestrova
