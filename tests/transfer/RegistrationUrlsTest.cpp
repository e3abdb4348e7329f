// Composed download and upload URLs, value encoding, local-path rules and URL parsing.
#include <gtest/gtest.h>

#include "transfer/HttpUrl.h"
#include "transfer/RegistrationUrls.h"

namespace kestrova {
namespace {

// The whole URL is compared, so both the order of the parameters and the presence of empty ones
// are fixed: default RecordKeys still yield every name from file_name= to ext_param5=.
TEST(ComposeDownloadURL, PlainValuesStayExactlyAsGiven) {
    EXPECT_EQ(
        ComposeDownloadURL("h", "8080", "/dl.jsp", "photo1.jpg", RecordKeys{}),
        "http://h:8080/dl.jsp?download_file=photo1.jpg&file_name=&gyno=&div=&suno=&jisocd=&lcsno="
        "&user_id=&ext_param1=&ext_param2=&ext_param3=&ext_param4=&ext_param5=");
    RecordKeys keys;
    keys.fileName = "f";
    keys.gyno = "g";
    keys.div = "d";
    keys.suno = "s";
    keys.jisocd = "j";
    keys.lcsno = "l";
    // The expected URL below has no place for upDiv, so the exact comparison fails if composing a
    // download ever starts to send it.
    keys.upDiv = "never-sent";
    keys.userId = "u";
    // The array counts from 0 and the parameter names from 1: extParam[0] holds "e1" and goes out
    // as ext_param1=e1.
    for (int i = 0; i < 5; ++i)
        keys.extParam[i] = "e" + std::to_string(i + 1);
    EXPECT_EQ(
        ComposeDownloadURL("10.0.0.9", "80", "/cgi/get", "sub/p-1_2.jpg", keys),
        "http://10.0.0.9:80/cgi/get?download_file=sub/"
        "p-1_2.jpg&file_name=f&gyno=g&div=d&suno=s&jisocd=j"
        "&lcsno=l&user_id=u&ext_param1=e1&ext_param2=e2&ext_param3=e3&ext_param4=e4&ext_param5=e5");
}

// An ampersand inside a value has to leave as %26. Unencoded, the gyno below would end at "1" and
// a second div, "forged", would come before the real one, which is empty here.
TEST(ComposeDownloadURL, ValueCannotStartAnotherParameter) {
    RecordKeys keys;
    keys.gyno = "1&div=forged";
    const std::string url = ComposeDownloadURL("h", "1", "/d", "a b.jpg", keys);
    EXPECT_NE(url.find("download_file=a%20b.jpg&"), std::string::npos) << url;
    EXPECT_NE(url.find("&gyno=1%26div=forged&div=&"), std::string::npos) << url;
}

struct EncodeCase {
    std::string in;
    std::string want;
};
class EncodeQueryValueCases : public ::testing::TestWithParam<EncodeCase> {};
// A raw ampersand or # would end the value, a raw % would start an escape, and form decoding turns
// + into a space. Bytes outside ASCII are encoded one by one with upper-case digits, so the three
// UTF-8 bytes of 홍 become %ED%99%8D.
TEST_P(EncodeQueryValueCases, EncodesOnlyWhatAQueryValueCannotCarry) {
    EXPECT_EQ(EncodeQueryValue(GetParam().in), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeQueryValueCases,
    ::testing::Values(EncodeCase{"photo1.jpg", "photo1.jpg"},
                      EncodeCase{"a/b=c?d:e@f~g!h$i'j(k)l*m,n;o", "a/b=c?d:e@f~g!h$i'j(k)l*m,n;o"},
                      EncodeCase{"a b", "a%20b"}, EncodeCase{"a&b", "a%26b"},
                      EncodeCase{"a#b", "a%23b"}, EncodeCase{"100%", "100%25"},
                      EncodeCase{"a+b", "a%2Bb"}, EncodeCase{"\r\n\t", "%0D%0A%09"},
                      EncodeCase{"\x7F", "%7F"}, EncodeCase{"홍", "%ED%99%8D"},
                      EncodeCase{"", ""}));

TEST(ComposeUploadURL, JoinsHostPortAndPath) {
    EXPECT_EQ(ComposeUploadURL("h", "8080", "photos/123.jpg"), "http://h:8080/photos/123.jpg");
    // The backslashes pass through as given; the path gains just the slash that joins it to the
    // port.
    EXPECT_EQ(ComposeUploadURL("h", "8080", "\\\\srv\\x.jpg"), "http://h:8080/\\\\srv\\x.jpg");
}

struct PathCase {
    const char* value;
    bool localForLoad;
    bool localForSave;
};
class LocalPathCases : public ::testing::TestWithParam<PathCase> {};
// Loading and saving differ for one row: a \\server\share path may be loaded from but not saved
// to. A drive letter counts when a backslash follows the colon, so "C:/photos/a.jpg" and a bare
// "C:" are not local.
TEST_P(LocalPathCases, Classifies) {
    const PathCase& c = GetParam();
    EXPECT_EQ(IsLocalLoadPath(c.value), c.localForLoad) << c.value;
    EXPECT_EQ(IsLocalSavePath(c.value), c.localForSave) << c.value;
}
INSTANTIATE_TEST_SUITE_P(
    Table, LocalPathCases,
    ::testing::Values(PathCase{"C:\\photos\\a.jpg", true, true},
                      PathCase{"D:\\faces\\123.jpg", true, true},
                      PathCase{"C:/photos/a.jpg", false, false},
                      PathCase{"\\\\server\\share\\a.jpg", true, false},
                      PathCase{"/home/op/a.jpg", true, true}, PathCase{"photo1.jpg", false, false},
                      PathCase{"photos/123.jpg", false, false},
                      PathCase{"http://h:8080/x?download_file=a", false, false},
                      PathCase{"C:", false, false}, PathCase{"", false, false}));

struct UrlCase {
    const char* location;
    bool http;
    const char* host;
    int port;
    const char* path;
};
class ParseHttpUrlCases : public ::testing::TestWithParam<UrlCase> {};
TEST_P(ParseHttpUrlCases, Parses) {
    const UrlCase& c = GetParam();
    HttpUrl url;
    ASSERT_EQ(ParseHttpUrl(c.location, url), c.http) << c.location;
    // A refused location has no parts to compare; the host, port and path in those rows are
    // fillers.
    if (!c.http) return;
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
}
// The port defaults to 80 for http and 443 for https, and a missing path becomes "/". The query is
// left out of the path, while a space in it stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseHttpUrlCases,
    ::testing::Values(
        UrlCase{"http://h:8080/photos/123.jpg", true, "h", 8080, "/photos/123.jpg"},
        UrlCase{"http://h/dl.jsp?download_file=a", true, "h", 80, "/dl.jsp"},
        UrlCase{"https://h", true, "h", 443, "/"},
        UrlCase{"http://127.0.0.1:9/my face.jpg", true, "127.0.0.1", 9, "/my face.jpg"},
        UrlCase{"ftp://h/a.jpg", false, "", 0, ""}, UrlCase{"file:///etc/passwd", false, "", 0, ""},
        UrlCase{"photo1.jpg", false, "", 0, ""}, UrlCase{"C:\\photos\\a.jpg", false, "", 0, ""},
        UrlCase{"/home/op/a.jpg", false, "", 0, ""}));

}  // namespace
}  // namespace kestrova
