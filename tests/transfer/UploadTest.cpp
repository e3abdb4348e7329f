// PostImageForm and UploadImageFile against loopback servers: the request on the wire, the
// login only after a 401, and failures that report themselves.
#include <gtest/gtest.h>

#include "tests/transfer/TransferTestSupport.h"
#include "transfer/Upload.h"

namespace kestrova {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawRequest;

std::string Base64(const std::string& in) {
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
    }
    return out;
}

class UploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_ / "face.tmp";
        test::WriteBytes(file_, fileBytes_);
        keys_.gyno = "G1";
        keys_.fileName = "123.jpg";
        keys_.upDiv = "U";
    }
    test::ScratchDir dir_;
    std::filesystem::path file_;
    std::string fileBytes_ = std::string("\xFF\xD8 face \xFF\xD9\x02\x00\x00\x00\x62\x1F", 16);
    RecordKeys keys_;
};

TEST_F(UploadTest, RequestOnTheWireIsExact) {
    RawHttpServer server(
        [](const RawRequest&, size_t) { return RawReply(RawHttpServer::Reply(200, "ok")); });
    const UploadOutcome out = UploadImageFile(server.base() + "/photos/123.jpg", "", "",
                                              "/upload.jsp", keys_, file_.string());
    ASSERT_TRUE(out.result.ok()) << out.result.message;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RawRequest& req = requests[0];
    EXPECT_EQ(req.RequestLine(), "POST /upload.jsp HTTP/1.1");
    EXPECT_NE(
        req.head.find("\r\nAccept: text/*\r\nContent-Type: multipart/form-data; "
                      "boundary=---------------------------7d13a23b368\r\nUser-Agent: VCApp\r\n"),
        std::string::npos)
        << req.head;
    EXPECT_EQ(req.Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(req.Header("Authorization"), "") << "no login was given";
    EXPECT_EQ(req.Header("Expect"), "");
    std::string want;
    ASSERT_TRUE(BuildUploadBody(
        keys_, "/photos/123.jpg",
        {reinterpret_cast<const uint8_t*>(fileBytes_.data()), fileBytes_.size()}, want));
    EXPECT_EQ(req.Header("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(req.body, want);
}

TEST_F(UploadTest, LoginIsSentOnlyAfterTheServerAsks) {
    RawHttpServer server([](const RawRequest& req, size_t) {
        if (req.Header("Authorization").empty())
            return RawReply(
                RawHttpServer::Reply(401, "", "WWW-Authenticate: Basic realm=\"kestrova\"\r\n"));
        return RawReply(RawHttpServer::Reply(200, "stored"));
    });
    const UploadOutcome out = UploadImageFile(server.base() + "/a.jpg", "operator", "s3cret",
                                              "/upload", keys_, file_.string());
    ASSERT_TRUE(out.result.ok()) << out.result.message;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Authorization"), "");
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic " + Base64("operator:s3cret"));
    EXPECT_EQ(requests[1].body, requests[0].body);
}

struct StatusCase {
    int status;
    bool ok;
};
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.status;
}
class UploadStatus : public UploadTest, public ::testing::WithParamInterface<StatusCase> {};
// Only a 2xx answer stored the file: a redirect (the post is not followed) stored nothing.
TEST_P(UploadStatus, OnlyTwoHundredsSucceed) {
    const int status = GetParam().status;
    RawHttpServer server(
        [&](const RawRequest&, size_t) { return RawReply(RawHttpServer::Reply(status, "x")); });
    const UploadOutcome out =
        UploadImageFile(server.base() + "/a.jpg", "", "", "/upload", keys_, file_.string());
    EXPECT_EQ(out.result.ok(), GetParam().ok) << "status " << status;
    EXPECT_EQ(out.result.httpStatus, status);
    if (!GetParam().ok) {
        EXPECT_EQ(out.result.error, TransferError::kHttpStatus);
        EXPECT_TRUE(out.errorText.empty()) << "a reply is not a connection error";
    }
}
INSTANTIATE_TEST_SUITE_P(
    Table, UploadStatus,
    ::testing::Values(StatusCase{200, true}, StatusCase{201, true}, StatusCase{204, true},
                      StatusCase{299, true}, StatusCase{300, false}, StatusCase{301, false},
                      StatusCase{302, false}, StatusCase{303, false}, StatusCase{304, false},
                      StatusCase{307, false}, StatusCase{308, false}, StatusCase{400, false},
                      StatusCase{401, false}, StatusCase{404, false}, StatusCase{413, false},
                      StatusCase{500, false}, StatusCase{503, false}));

TEST_F(UploadTest, NoServerIsAConnectionErrorWithText) {
    const UploadOutcome out =
        UploadImageFile("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/a.jpg",
                        "operator", "s3cret", "/upload", keys_, file_.string());
    EXPECT_EQ(out.result.error, TransferError::kConnectFailed);
    EXPECT_FALSE(out.errorText.empty());
    EXPECT_TRUE(out.connectionOpened);
    EXPECT_EQ(out.errorText.find("s3cret"), std::string::npos);
}

TEST_F(UploadTest, SlowServerTimesOut) {
    TransferSettings settings;
    settings.totalTimeoutMs = 800;
    test::TransferSettingsScope limits(settings);
    RawHttpServer server([](const RawRequest&, size_t) {
        return RawReply(RawHttpServer::Reply(200, "late"), std::chrono::milliseconds(4000));
    });
    const UploadOutcome out =
        UploadImageFile(server.base() + "/a.jpg", "", "", "/upload", keys_, file_.string());
    EXPECT_EQ(out.result.error, TransferError::kTimedOut) << out.result.message;
    EXPECT_FALSE(out.errorText.empty());
}

TEST_F(UploadTest, ForgedPartOrUnreadableFileIsRefusedBeforeSending) {
    RawHttpServer server(
        [](const RawRequest&, size_t) { return RawReply(RawHttpServer::Reply(200, "ok")); });
    RecordKeys forged = keys_;
    forged.lcsno = std::string("1\r\n") + kUploadDelimiter +
                   "\r\nContent-Disposition: form-data; name=\"gyno\"";
    EXPECT_EQ(UploadImageFile(server.base() + "/a.jpg", "", "", "/up", forged, file_.string())
                  .result.error,
              TransferError::kFormRefused);
    EXPECT_EQ(
        UploadImageFile(server.base() + "/a.jpg", "", "", "/up", keys_, (dir_ / "missing").string())
            .result.error,
        TransferError::kSourceUnreadable);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadTest, ProgramTargetStaysOneToken) {
    RawHttpServer server(
        [](const RawRequest&, size_t) { return RawReply(RawHttpServer::Reply(200, "ok")); });
    ASSERT_TRUE(
        UploadImageFile(server.base() + "/a.jpg", "", "", "", keys_, file_.string()).result.ok());
    ASSERT_TRUE(UploadImageFile(server.base() + "/a.jpg", "", "",
                                "up load.jsp?x=1\r\nX-Injected: 1", keys_, file_.string())
                    .result.ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].RequestLine(), "POST / HTTP/1.1");
    EXPECT_EQ(requests[1].RequestLine(), "POST /up%20load.jsp?x=1%0D%0AX-Injected:%201 HTTP/1.1");
    EXPECT_EQ(requests[1].Header("X-Injected"), "");
}

TEST_F(UploadTest, FileDestinationIsReplacedByACopy) {
    const auto dest = dir_ / "out.jpg";
    test::WriteBytes(dest, "old content that is longer than the new one");
    ASSERT_TRUE(UploadImageFile(dest.string(), "", "", "/up", keys_, file_.string()).result.ok());
    EXPECT_EQ(test::ReadBytes(dest), test::ReadBytes(file_));
    EXPECT_EQ(UploadImageFile((dir_ / "no-such-folder" / "x.jpg").string(), "", "", "/up", keys_,
                              file_.string())
                  .result.error,
              TransferError::kCopyFailed);
    EXPECT_EQ(test::ListFolder(dir_.path()), (std::vector<std::string>{"face.tmp", "out.jpg"}));
}

}  // namespace
}  // namespace kestrova
