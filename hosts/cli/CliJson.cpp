/*
 * Parses one JSON object out of a text and writes values back, either as JSON or as plain report
 * cells. Reading is a recursive descent over a single cursor: ParseJsonObject builds a Parser,
 * Object walks the outermost braces, and Value calls itself for nested arrays and objects; a
 * failure at any level drops the whole result. Writing goes through ToJson, which quotes strings
 * with JsonString, and ToCell, which falls back on ToJson for objects. Reader and writer share one
 * convention for bytes that are not UTF-8, so String and JsonString must change together.
 */
#include "hosts/cli/CliJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hosts/cli/Cli.h"

namespace kestrova::cli {

JsonValue::JsonValue() = default;

namespace {

// Good for one parse, since nothing sets the cursor back to the start. The helpers advance i_ only
// over characters known to exist, so it stays at or below s_.size(); Word relies on that, because
// substr throws beyond the end.
class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::optional<JsonObject> Object() {
        JsonObject obj;
        Space();
        if (!Eat('{')) return std::nullopt;
        Space();
        if (Eat('}')) return Finish(obj);
        for (;;) {
            Space();
            std::string key;
            if (!String(key)) return std::nullopt;
            Space();
            if (!Eat(':')) return std::nullopt;
            JsonValue v;
            if (!Value(v, 0)) return std::nullopt;
            // A repeated key keeps its last value here, while a nested object keeps both members.
            obj[key] = std::move(v);
            Space();
            // Another key must follow a comma, so {"a":1,} fails at the closing brace.
            if (Eat(',')) continue;
            if (Eat('}')) return Finish(obj);
            return std::nullopt;
        }
    }

  private:
    // Only whitespace may follow the closing brace, so a second object in the same text is
    // refused. The move is explicit because obj is a reference and would otherwise be copied.
    std::optional<JsonObject> Finish(JsonObject& obj) {
        Space();
        if (i_ != s_.size()) return std::nullopt;
        return std::move(obj);
    }
    void Space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool Eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool Word(std::string_view w) {
        // This is a prefix match: "true1" passes here and fails in the caller, which then wants a
        // comma or a closing bracket.
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    // Appends to out, so callers pass an empty string. Text that ends before the closing quote
    // fails, while a raw line break inside the quotes is kept as it is.
    bool String(std::string& out) {
        if (!Eat('"')) return false;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    unsigned code = 0;
                    if (!Hex4(code)) return false;
                    if (code >= 0xDC80 && code <= 0xDCFF) {
                        out += char(code & 0xFF);  // a byte that was not UTF-8, as written
                        break;
                    }
                    if (code >= 0xD800 && code <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
                        const size_t at = i_;
                        i_ += 2;
                        unsigned low = 0;
                        if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF)
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        else
                            i_ = at;
                    }
                    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    // Moves the cursor only when all four digits are good; on failure code may hold a partial
    // value.
    bool Hex4(unsigned& code) {
        if (i_ + 4 > s_.size()) return false;
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_ + k];
            const int d = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            code = code * 16 + unsigned(d);
        }
        i_ += 4;
        return true;
    }
    // U+00E9 takes the two-byte branch and gives C3 A9. The caller has already replaced
    // surrogates, so none is encoded here.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    // Expects a freshly constructed v: the null and false branches lean on its defaults, and
    // strings, items and members are appended.
    bool Value(JsonValue& v, int depth) {
        Space();
        // Values directly in the outermost object have depth 0 and each array or object adds one,
        // so a value at depth 5 is refused, which bounds the recursion.
        if (i_ >= s_.size() || depth > 4) return false;
        char c = s_[i_];
        if (c == '"') {
            v.kind = JsonValue::Kind::kString;
            return String(v.text);
        }
        if (c == '{') {
            ++i_;
            v.kind = JsonValue::Kind::kObject;
            Space();
            if (Eat('}')) return true;
            for (;;) {
                Space();
                std::string key;
                if (!String(key)) return false;
                Space();
                if (!Eat(':')) return false;
                JsonValue item;
                if (!Value(item, depth + 1)) return false;
                v.members.emplace_back(std::move(key), std::move(item));
                Space();
                if (Eat(',')) continue;
                return Eat('}');
            }
        }
        if (c == '[') {
            ++i_;
            v.kind = JsonValue::Kind::kArray;
            Space();
            if (Eat(']')) return true;
            for (;;) {
                JsonValue item;
                if (!Value(item, depth + 1)) return false;
                v.items.push_back(std::move(item));
                Space();
                if (Eat(',')) continue;
                return Eat(']');
            }
        }
        if (Word("true")) {
            v.kind = JsonValue::Kind::kBool;
            v.boolean = true;
            return true;
        }
        if (Word("false")) {
            v.kind = JsonValue::Kind::kBool;
            return true;
        }
        if (Word("null")) return true;
        const char* begin = s_.data() + i_;
        // strtod needs a terminated string and a view has no terminator, hence the copy. Its 40
        // characters also cap a literal: the rest of a longer one is no separator, so the parse
        // fails.
        std::string num(begin, s_.size() - i_ < 40 ? s_.size() - i_ : 40);
        char* end = nullptr;
        double d = std::strtod(num.c_str(), &end);
        if (end == num.c_str()) return false;
        i_ += size_t(end - num.c_str());
        v.kind = JsonValue::Kind::kNumber;
        v.number = d;
        v.raw = num.substr(0, size_t(end - num.c_str()));
        return true;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// Used for numbers without a literal. 103.0 gives "103" and 0.25 gives "0.25"; the 1e15 bound
// keeps the cast within long long.
std::string Number(double d) {
    char buf[32];
    if (std::floor(d) == d && std::fabs(d) < 1e15)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
    else
        std::snprintf(buf, sizeof buf, "%.6g", d);
    return buf;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    auto escape = [&](unsigned code) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", code);
        out += buf;
    };
    while (i < text.size()) {
        // Unsigned, because a signed char would make bytes from 0x80 up negative and send them to
        // the control character branch.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            // Copy a well-formed UTF-8 sequence (no overlong form, no surrogate, at most
            // U+10FFFF); a stray byte becomes its lone surrogate U+DC80..U+DCFF.
            const int len = (c & 0xE0) == 0xC0   ? 2
                            : (c & 0xF0) == 0xE0 ? 3
                            : (c & 0xF8) == 0xF0 ? 4
                                                 : 0;
            // The length test comes first so that the loop below cannot read past the end of text.
            bool valid = len > 0 && i + len <= text.size() && c != 0xC0 && c != 0xC1 && c <= 0xF4;
            for (int k = 1; valid && k < len; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (valid && len >= 3) {
                const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
                if (c == 0xE0 && c1 < 0xA0) valid = false;   // overlong
                if (c == 0xED && c1 >= 0xA0) valid = false;  // a surrogate
                if (c == 0xF0 && c1 < 0x90) valid = false;   // overlong
                if (c == 0xF4 && c1 >= 0x90) valid = false;  // above U+10FFFF
            }
            if (valid) {
                out.append(text.substr(i, len));
                i += len;
            } else {
                escape(0xDC00 | c);
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

std::optional<JsonObject> ParseJsonObject(std::string_view text) {
    return Parser(text).Object();
}

std::string JsonValue::ToCell() const {
    switch (kind) {
        case Kind::kNull:
            return "";
        case Kind::kBool:
            return boolean ? "true" : "false";
        case Kind::kNumber:
            return raw.empty() ? Number(number) : raw;
        case Kind::kString:
            return text;
        case Kind::kArray: {
            std::string out;
            // Nested arrays flatten, so [[1,2],3] gives "1 2 3"; a null item leaves an empty place
            // between two spaces.
            for (size_t k = 0; k < items.size(); ++k) {
                if (k) out += ' ';
                out += items[k].ToCell();
            }
            return out;
        }
        case Kind::kObject:
            return ToJson();
    }
    return "";
}

std::string JsonValue::ToJson() const {
    switch (kind) {
        case Kind::kNull:
            return "null";
        case Kind::kBool:
            return boolean ? "true" : "false";
        case Kind::kNumber:
            return raw.empty() ? Number(number) : raw;
        case Kind::kString:
            return JsonString(text);
        case Kind::kArray: {
            std::string out = "[";
            for (size_t k = 0; k < items.size(); ++k) {
                if (k) out += ',';
                out += items[k].ToJson();
            }
            return out + "]";
        }
        case Kind::kObject: {
            std::string out = "{";
            // Members go out in stored order, repeated keys included.
            for (size_t k = 0; k < members.size(); ++k) {
                if (k) out += ',';
                out += JsonString(members[k].first) + ":" + members[k].second.ToJson();
            }
            return out + "}";
        }
    }
    return "null";
}

}  // namespace kestrova::cli
