// A small reader for the JSON objects the subcommands print (one object per line): string,
// number, bool and null values, and arrays and objects of those (a few levels deep). Enough to read
// a worker's answer or a report back; not a general JSON library.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::cli {

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    // Declared here, defaulted in the source: clang cannot work out an implicit constructor of a
    // type that holds pairs of itself (members) while libstdc++'s pair asks about that very
    // constructor, and the fuzz build (clang) stops there.
    JsonValue();
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string raw;   // kNumber: the literal as read, written back as it was ("103.0" stays so)
    std::string text;  // kString
    std::vector<JsonValue> items;                            // kArray
    std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in written order

    // The value as a report cell: numbers as they were written (else without a fraction as
    // integers), arrays joined with
    // spaces (so "x y" pairs stay readable), objects as their JSON, null as "".
    std::string ToCell() const;
    // The value written back as JSON.
    std::string ToJson() const;
};

using JsonObject = std::map<std::string, JsonValue>;

// Parses one object; nothing when the text is not a flat JSON object.
std::optional<JsonObject> ParseJsonObject(std::string_view text);

}  // namespace kestrova::cli
