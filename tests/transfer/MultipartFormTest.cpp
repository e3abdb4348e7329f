// The upload body byte for byte, and the form parser the reference server uses.
#include <gtest/gtest.h>

#include "transfer/MultipartForm.h"
#include "transfer/Upload.h"

namespace kestrova {
namespace {

// The span points into the string and copies nothing, so the string must outlive its use. A
// temporary passed within a call lives until that full expression ends, which is long enough for
// BuildUploadBody.
std::span<const uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(BuildUploadBody, EmptyValuesGive1332BytesPlusPathAndFile) {
    const std::string file(1000, 'x');
    std::string body;
    ASSERT_TRUE(BuildUploadBody(RecordKeys{}, "/a.jpg", AsBytes(file), body));
    // With empty values the twelve text parts take 1135 bytes, the headers of the file part 149
    // and the end of the body 48, together 1332. The path "/a.jpg" adds 6 and the file 1000, which
    // makes 2338.
    EXPECT_EQ(body.size(), 2338u) << "have " << body.size() << ", want 1332 + 6 + 1000";
}

TEST(BuildUploadBody, ByteExactWithPartsInFixedOrder) {
    RecordKeys keys;
    // Every filled field gets a value of its own, so two swapped parts would show. div is filled
    // only to prove that it stays out of the body.
    keys.gyno = "G";
    keys.div = "NOT SENT";
    keys.suno = "S";
    keys.jisocd = "J";
    keys.lcsno = "L";
    keys.upDiv = "U";
    // A line break inside a value goes out as it is, neither escaped nor cut.
    keys.userId = "line1\r\nline2";
    // extParam counts from 0 and the form names from 1: index 0 becomes ext_param1 and index 4
    // ext_param5. The three left empty are still sent, as parts without content.
    keys.extParam[0] = "1";
    keys.extParam[4] = "5";
    keys.fileName = "";
    std::string body;
    // The length 5 is given because the bytes contain a zero, at which a plain literal would end.
    ASSERT_TRUE(BuildUploadBody(keys, "/photos/123.jpg",
                                AsBytes(std::string("\xFF\xD8\x00\xFF\xD9", 5)), body));
    const std::string d =
        "-----------------------------7d13a23b368\r\nContent-Disposition: form-data; name=";
    // Two line breaks stand between the file and the closing delimiter. The parser counts just the
    // second one as part of the delimiter, so the first reaches the server as the end of the file.
    const std::string want = d + "\"gyno\"\r\n\r\nG\r\n" + d + "\"suno\"\r\n\r\nS\r\n" + d +
                             "\"jisocd\"\r\n\r\nJ\r\n" + d + "\"lcsno\"\r\n\r\nL\r\n" + d +
                             "\"up_div\"\r\n\r\nU\r\n" + d +
                             "\"user_id\"\r\n\r\nline1\r\nline2\r\n" + d +
                             "\"ext_param1\"\r\n\r\n1\r\n" + d + "\"ext_param2\"\r\n\r\n\r\n" + d +
                             "\"ext_param3\"\r\n\r\n\r\n" + d + "\"ext_param4\"\r\n\r\n\r\n" + d +
                             "\"ext_param5\"\r\n\r\n5\r\n" + d + "\"file_name\"\r\n\r\n\r\n" + d +
                             "\"upload_file\"; filename=\"/photos/123.jpg\"\r\nContent-Type: "
                             "application/octet-stream\r\n\r\n" +
                             std::string("\xFF\xD8\x00\xFF\xD9", 5) +
                             "\r\n\r\n-----------------------------7d13a23b368--\r\n";
    EXPECT_EQ(body, want);
    EXPECT_EQ(body.find("NOT SENT"), std::string::npos);
}

TEST(BuildUploadBody, DelimiterInsideAnyValueRefusesTheForm) {
    const std::string delimiter = kUploadDelimiter;
    const std::string plain = "jpeg bytes";
    // The old content lets the check after the first refusal prove that a refused form leaves the
    // body empty.
    std::string body = "untouched";
    RecordKeys keys;
    // If this value were sent, a parser would end ext_param3 at the delimiter and read a second
    // gyno part with the content "forged". The builder therefore has to refuse the whole form.
    keys.extParam[2] =
        "x\r\n" + delimiter + "\r\nContent-Disposition: form-data; name=\"gyno\"\r\n\r\nforged";
    EXPECT_FALSE(BuildUploadBody(keys, "/a.jpg", AsBytes(plain), body));
    EXPECT_TRUE(body.empty());
    // The path and the file bytes are searched for the delimiter just like the keys.
    EXPECT_FALSE(BuildUploadBody(RecordKeys{}, "/a" + delimiter, AsBytes(plain), body));
    EXPECT_FALSE(
        BuildUploadBody(RecordKeys{}, "/a.jpg", AsBytes("head" + delimiter + "tail"), body));
    // This run lacks the final 8 of the delimiter, so the complete delimiter does not occur and
    // the form is built.
    EXPECT_TRUE(BuildUploadBody(RecordKeys{}, "/a.jpg",
                                AsBytes("---------------------------7d13a23b36"), body))
        << "a shorter run of hyphens is harmless";
}

TEST(ParseMultipartForm, ReadsOurUploadBackWithTheFileFollowedByOneLineBreak) {
    RecordKeys keys;
    keys.gyno = "G";
    keys.fileName = "face name.jpg";
    keys.userId = "a\r\nb";
    // The file holds a line break followed by two hyphens, an end marker and zero bytes, none of
    // which may end the part early.
    const std::string file("\xFF\xD8 jpeg \r\n-- \xFF\xD9\x02\x00\x00\x00\x62\x1F", 22);
    std::string body;
    ASSERT_TRUE(BuildUploadBody(keys, "/photos/123.jpg", AsBytes(file), body));
    std::vector<FormPart> parts;
    std::string error;
    // The parser takes the boundary without the two hyphens that stand before it in the body, as
    // the cases with "B" and "--B" show.
    ASSERT_TRUE(ParseMultipartForm(body, kUploadBoundary, parts, error)) << error;
    // Twelve text parts and the file. The test stops here on another count, because the checks
    // below index into the parts.
    ASSERT_EQ(parts.size(), 13u);
    const char* names[] = {"gyno",       "suno",       "jisocd",     "lcsno",      "up_div",
                           "user_id",    "ext_param1", "ext_param2", "ext_param3", "ext_param4",
                           "ext_param5", "file_name",  "upload_file"};
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(parts[i].name, names[i]) << "part " << i;
    EXPECT_EQ(parts[0].content, "G");
    EXPECT_EQ(parts[5].content, "a\r\nb");
    EXPECT_EQ(parts[11].content, "face name.jpg");
    const FormPart* upload = FindFormPart(parts, "upload_file");
    ASSERT_NE(upload, nullptr);
    EXPECT_TRUE(upload->hasFilename);
    EXPECT_EQ(upload->filename, "/photos/123.jpg");
    EXPECT_EQ(upload->contentType, "application/octet-stream");
    // The extra line break stays with the content. It does no harm to a record at the end of the
    // file, since FindFacialInfo goes by the record's length.
    EXPECT_EQ(upload->content, file + "\r\n");
}

struct BadForm {
    const char* name;
    std::string body;
};
class ParseMultipartFormRejects : public ::testing::TestWithParam<BadForm> {};
TEST_P(ParseMultipartFormRejects, WithAReason) {
    std::vector<FormPart> parts;
    std::string error;
    EXPECT_FALSE(ParseMultipartForm(GetParam().body, "B", parts, error));
    EXPECT_FALSE(error.empty());
}
INSTANTIATE_TEST_SUITE_P(
    Table, ParseMultipartFormRejects,
    ::testing::Values(
        BadForm{"Empty", ""}, BadForm{"NoDelimiter", "just text"},
        BadForm{"NoClosing", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue"},
        BadForm{"HeadersNeverEnd", "--B\r\nContent-Disposition: form-data; name=\"a\""},
        BadForm{"NoName", "--B\r\nContent-Type: text/plain\r\n\r\nv\r\n--B--"},
        BadForm{"HeaderWithoutColon", "--B\r\ngarbage\r\n\r\nv\r\n--B--"},
        BadForm{"JunkAfterDelimiter", "--Bjunk\r\n"},
        BadForm{"TooManyParts",
                [] {
                    std::string s;
                    // All 65 parts are complete and the closing delimiter follows, so this form is
                    // not refused for broken syntax.
                    for (int i = 0; i < 65; ++i)
                        s += "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
                    return s + "--B--";
                }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseMultipartForm, AcceptsPreambleQuotedParametersAndEmptyForm) {
    std::vector<FormPart> parts;
    std::string error;
    // Text before the first delimiter is skipped, and the header name matches in any case. Inside
    // quotes a semicolon does not separate parameters, and a backslash before a quote is removed.
    ASSERT_TRUE(
        ParseMultipartForm("preamble\r\n--B\r\ncontent-disposition: form-data; name=\"a;b\"; "
                           "filename=\"x \\\"y\\\".jpg\"\r\n\r\nv\r\n--B--\r\n",
                           "B", parts, error))
        << error;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "a;b");
    EXPECT_EQ(parts[0].filename, "x \"y\".jpg");
    EXPECT_EQ(parts[0].content, "v");
    // A closing delimiter alone is a valid form with no parts. The vector still holds the part of
    // the first call, so the check also proves that the parser empties it.
    ASSERT_TRUE(ParseMultipartForm("--B--\r\n", "B", parts, error));
    EXPECT_TRUE(parts.empty());
}

struct BoundaryCase {
    const char* contentType;
    const char* want;
};
class MultipartBoundaryCases : public ::testing::TestWithParam<BoundaryCase> {};
TEST_P(MultipartBoundaryCases, Extracts) {
    EXPECT_EQ(MultipartBoundary(GetParam().contentType), GetParam().want);
}
// The media type matches in any case, other parameters are passed over, and quotes are removed, so
// a quoted boundary may contain a space. An empty answer means that there is no usable boundary:
// another media type, a missing or an empty parameter. RFC 2046 allows at most 70 characters, and
// the long run of x gets the empty answer too.
INSTANTIATE_TEST_SUITE_P(
    Table, MultipartBoundaryCases,
    ::testing::Values(
        BoundaryCase{"multipart/form-data; boundary=---------------------------7d13a23b368",
                     "---------------------------7d13a23b368"},
        BoundaryCase{"Multipart/Form-Data; charset=utf-8; boundary=\"a b\"", "a b"},
        BoundaryCase{"text/plain; boundary=x", ""}, BoundaryCase{"multipart/form-data", ""},
        BoundaryCase{"multipart/form-data; boundary=", ""},
        BoundaryCase{
            "multipart/form-data; "
            "boundary=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
            ""}));

}  // namespace
}  // namespace kestrova
