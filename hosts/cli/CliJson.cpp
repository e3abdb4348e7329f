#include "hosts/cli/CliJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hosts/cli/Cli.h"

namespace kestrova::cli {

namespace {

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
            obj[key] = std::move(v);
            Space();
            if (Eat(',')) continue;
            if (Eat('}')) return Finish(obj);
            return std::nullopt;
        }
    }

  private:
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
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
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
                    if (i_ + 4 > s_.size()) return false;
                    unsigned code =
                        std::strtoul(std::string(s_.substr(i_, 4)).c_str(), nullptr, 16);
                    i_ += 4;
                    // Our writers escape single bytes as \u00XX; other code points become UTF-8.
                    if (code < 0x100) {
                        out += char(code);
                    } else if (code < 0x800) {
                        out += char(0xC0 | (code >> 6));
                        out += char(0x80 | (code & 0x3F));
                    } else {
                        out += char(0xE0 | (code >> 12));
                        out += char(0x80 | ((code >> 6) & 0x3F));
                        out += char(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool Value(JsonValue& v, int depth) {
        Space();
        if (i_ >= s_.size() || depth > 4) return false;
        char c = s_[i_];
        if (c == '"') {
            v.kind = JsonValue::Kind::kString;
            return String(v.text);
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
        std::string num(begin, s_.size() - i_ < 40 ? s_.size() - i_ : 40);
        char* end = nullptr;
        double d = std::strtod(num.c_str(), &end);
        if (end == num.c_str()) return false;
        i_ += size_t(end - num.c_str());
        v.kind = JsonValue::Kind::kNumber;
        v.number = d;
        return true;
    }

    std::string_view s_;
    size_t i_ = 0;
};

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
    auto escapeByte = [&](unsigned char b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", b);
        out += buf;
    };
    while (i < text.size()) {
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
            escapeByte(c);
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            // Copy a well-formed UTF-8 sequence; escape a stray byte.
            int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            bool valid = len > 0 && i + len <= text.size() && !(c == 0xC0 || c == 0xC1);
            for (int k = 1; valid && k < len; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (valid) {
                out.append(text.substr(i, len));
                i += len;
            } else {
                escapeByte(c);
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
            return Number(number);
        case Kind::kString:
            return text;
        case Kind::kArray: {
            std::string out;
            for (size_t k = 0; k < items.size(); ++k) {
                if (k) out += ' ';
                out += items[k].ToCell();
            }
            return out;
        }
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
            return Number(number);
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
    }
    return "null";
}

}  // namespace kestrova::cli
