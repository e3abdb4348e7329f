// A small automation value: empty, bool, short, long, string or colour, and the conversions a
// script host relies on when it hands a value of one type to a member of another (the text "5"
// to a short, "TRUE" or "1" to a bool, 70 to a string, ...).
//
// Strings are bytes in the user's locale encoding (UTF-8 on Linux), kept as they are.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kestrova {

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

// A colour value as the host's colour type carries it: red + 256 green + 65536 blue, the high
// byte telling system colours (0x80) and palette entries (0x01, 0x02) apart.
struct OleColour {
    uint32_t value = 0;
    friend bool operator==(const OleColour&, const OleColour&) = default;
};

class Variant {
  public:
    Variant() = default;
    static Variant Bool(bool v) { return Variant(Value(v)); }
    static Variant Short(int16_t v) { return Variant(Value(v)); }
    static Variant Long(int32_t v) { return Variant(Value(v)); }
    static Variant String(std::string v) { return Variant(Value(std::move(v))); }
    static Variant Colour(uint32_t v) { return Variant(Value(OleColour{v})); }

    VarType type() const { return VarType(value_.index()); }
    bool IsEmpty() const { return type() == VarType::kEmpty; }

    // Typed reads; each requires type() to be that type.
    bool AsBool() const { return std::get<bool>(value_); }
    int16_t AsShort() const { return std::get<int16_t>(value_); }
    int32_t AsLong() const { return std::get<int32_t>(value_); }
    const std::string& AsString() const { return std::get<std::string>(value_); }
    uint32_t AsColour() const { return std::get<OleColour>(value_).value; }

    // Converts to `target` as automation would:
    //  - empty reads as 0, FALSE or "";
    //  - bool as a number is -1 (TRUE) or 0; a number as a bool is TRUE when non-zero;
    //  - text as a number: optional blanks, an optional sign, decimal digits with an optional
    //    fraction (rounded half to even), or hexadecimal "&H..." / "0x..."; text as a bool:
    //    "TRUE"/"FALSE" in any case, or a number;
    //  - a colour is an unsigned 32-bit number; a negative long as a colour keeps its 32 bits
    //    (as &H80000005 reaches a colour property from a script);
    //  - any value as text: numbers in decimal, bools as "True"/"False".
    // Ensures: on kOk, *out holds a value of type `target`; otherwise *out is unchanged.
    ConvertError ConvertTo(VarType target, Variant* out) const;

    // The value as text (ConvertTo(kString)), for messages and output.
    std::string ToText() const;

    friend bool operator==(const Variant&, const Variant&) = default;

  private:
    using Value = std::variant<std::monostate, bool, int16_t, int32_t, std::string, OleColour>;
    explicit Variant(Value v) : value_(std::move(v)) {}
    Value value_;
};

}  // namespace kestrova
