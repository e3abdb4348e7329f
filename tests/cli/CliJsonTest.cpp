// The JSON strings of the command line: any bytes of a file name come back as they were, and
// what is written is valid UTF-8 that other JSON readers take.
#include <gtest/gtest.h>

#include <string>

#include "hosts/cli/Cli.h"
#include "hosts/cli/CliJson.h"

namespace kestrova::test {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80             ? 1
                        : (c & 0xE0) == 0xC0 ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (!len || i + len > s.size()) return false;
        unsigned code = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[len] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += size_t(len);
    }
    return true;
}

TEST(CliJson, AnyBytesRoundTripAndTheTextStaysUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string written;  // the JSON literal, when it is worth pinning down
    } cases[] = {
        {"ascii", "photo 1.jpg", "\"photo 1.jpg\""},
        {"utf-8 accents and hangul", "caf\xC3\xA9-\xED\x95\x9C.jpg",
         "\"caf\xC3\xA9-\xED\x95\x9C.jpg\""},
        {"four-byte utf-8", "\xF0\x9F\x98\x80.jpg", "\"\xF0\x9F\x98\x80.jpg\""},
        {"latin-1 byte", "\xFF.jpg", "\"\\udcff.jpg\""},
        {"cp949 bytes", "\xC7\xD1.jpg", "\"\\udcc7\\udcd1.jpg\""},
        {"overlong nul", std::string("\xC0\x80", 2), "\"\\udcc0\\udc80\""},
        {"encoded surrogate", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", ""},
        {"cut sequence", "\xE2\x82", ""},
        {"controls and quotes", std::string("a\nb\t\"c\"\\\x01", 9),
         "\"a\\nb\\t\\\"c\\\"\\\\\\u0001\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = cli::JsonString(c.bytes);
        if (!c.written.empty()) {
            EXPECT_EQ(json, c.written);
        }
        EXPECT_TRUE(IsUtf8(json)) << json;
        auto obj = cli::ParseJsonObject("{\"k\":" + json + "}");
        ASSERT_TRUE(obj) << json;
        EXPECT_EQ((*obj)["k"].text, c.bytes) << json;
    }
}

TEST(CliJson, ReadsEscapesOtherWritersUse) {
    struct Case {
        std::string json;
        std::string text;
    } cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},                 // é as a code point, not a byte
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},  // upper-case hex
        {"\"\\ud83d\"", "\xEF\xBF\xBD"},             // a lone high surrogate: U+FFFD
        {"\"\\u20ac\"", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        auto obj = cli::ParseJsonObject("{\"k\":" + c.json + "}");
        ASSERT_TRUE(obj) << c.json;
        EXPECT_EQ((*obj)["k"].text, c.text) << c.json;
    }
    EXPECT_FALSE(cli::ParseJsonObject("{\"k\":\"\\u12G4\"}"));
}

TEST(CliJson, NestedObjectsKeepTheirMembersInOrder) {
    const std::string line = R"({"a":1,"diagnostics":{"z":[1,2],"b":{"c":null}},"error":null})";
    auto obj = cli::ParseJsonObject(line);
    ASSERT_TRUE(obj);
    EXPECT_EQ((*obj)["diagnostics"].ToJson(), R"({"z":[1,2],"b":{"c":null}})");
}

}  // namespace
}  // namespace kestrova::test
