// kestrova-server as users run it: the download program never leaves its folder, the upload
// program stores what our form carries, refuses what is not a form, and serves many clients.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "tests/transfer/TransferTestSupport.h"
#include "transfer/MultipartForm.h"
#include "transfer/Upload.h"

namespace kestrova {
namespace {

// The root gets two photos and two links, while secret.jpg sits in a scratch directory of its own.
// The server starts in the test bodies rather than here because its options differ from test to
// test.
class ReferenceServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(test::ServerBinary()))
            GTEST_SKIP() << "kestrova-server is not built (cpp-httplib missing)";
        std::filesystem::create_directories(root_ / "sub");
        test::WriteBytes(root_ / "photo1.jpg", "photo one");
        test::WriteBytes(root_ / "sub" / "p2.jpg", "photo two");
        test::WriteBytes(outside_ / "secret.jpg", "secret");
        // One link leads out of the root and the other stays within it. Together they show that
        // the target decides: refusing all links would fail the second, and following all would
        // fail the first.
        std::filesystem::create_symlink(outside_ / "secret.jpg", root_ / "link-out.jpg");
        std::filesystem::create_symlink(root_ / "photo1.jpg", root_ / "link-in.jpg");
        std::filesystem::create_directories(store_);
    }
    // The name goes into the query untouched, so callers must pass it percent-encoded already. The
    // gyno parameter after it checks that further parameters do not disturb the lookup.
    std::string Download(const test::ServerProcess& s, const std::string& name, long& status) {
        const test::HttpReply r =
            test::HttpGet(s.base() + "/download?download_file=" + name + "&gyno=1");
        status = r.status;
        return r.body;
    }
    test::ScratchDir scratch_;
    test::ScratchDir outsideDir_;
    // These paths are built from the scratch directories, which must therefore be declared first.
    std::filesystem::path root_ = scratch_ / "root";
    std::filesystem::path store_ = scratch_ / "store";
    std::filesystem::path outside_ = outsideDir_.path();
};

struct NameCase {
    const char* name;  // already percent-encoded for the query
    long status;
    // Null means that the body is not compared, as in the rows for refusals.
    const char* body;
};
class ReferenceServerDownload : public ReferenceServer,
                                public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReferenceServerDownload, ServesOnlyFilesInsideItsFolder) {
    test::ServerProcess server({"--root", root_.string()});
    ASSERT_TRUE(server.running());
    long status = 0;
    const std::string body = Download(server, GetParam().name, status);
    EXPECT_EQ(status, GetParam().status) << GetParam().name;
    if (GetParam().body) {
        EXPECT_EQ(body, GetParam().body);
    }
    // This holds for refusals as well: an error page must not carry the outside file's content,
    // nor may it repeat a requested name that contains the word.
    EXPECT_EQ(body.find("secret"), std::string::npos);
}

// The status shows which check refused. 400 means the name itself is unacceptable: empty,
// absolute, climbing with ".." or holding a NUL. 404 means there is no file at that place, which
// includes the folder "sub". 403 means the name is proper but its link leads outside. In the last
// row %00 decodes to a NUL, at which C string functions would stop and see just photo1.jpg.
INSTANTIATE_TEST_SUITE_P(Table, ReferenceServerDownload,
                         ::testing::Values(NameCase{"photo1.jpg", 200, "photo one"},
                                           NameCase{"sub/p2.jpg", 200, "photo two"},
                                           NameCase{"link-in.jpg", 200, "photo one"},
                                           NameCase{"missing.jpg", 404, nullptr},
                                           NameCase{"sub", 404, nullptr},
                                           NameCase{"", 400, nullptr},
                                           NameCase{"..%2Fsecret.jpg", 400, nullptr},
                                           NameCase{"sub%2F..%2F..%2Fx", 400, nullptr},
                                           NameCase{"%2Fetc%2Fpasswd", 400, nullptr},
                                           NameCase{"link-out.jpg", 403, nullptr},
                                           NameCase{"photo1.jpg%00.txt", 400, nullptr}));

TEST_F(ReferenceServer, DownloadWithoutNameIsABadRequest) {
    test::ServerProcess server({"--root", root_.string()});
    ASSERT_TRUE(server.running());
    // Leaving the parameter out gives the same 400 as an empty name, while a path the server does
    // not know gives 404.
    EXPECT_EQ(test::HttpGet(server.base() + "/download?gyno=1").status, 400);
    EXPECT_EQ(test::HttpGet(server.base() + "/other").status, 404);
}

TEST_F(ReferenceServer, UploadStoresFileAndRecordKeysUnderNumbers) {
    test::ServerProcess server({"--root", root_.string(), "--store", store_.string()});
    ASSERT_TRUE(server.running());
    RecordKeys keys;
    // The three values try the record's JSON in different ways: valid UTF-8 beyond ASCII, the
    // characters JSON must escape, and a byte that is not valid UTF-8.
    keys.gyno = "홍길동";
    keys.userId = "a\"b\\c";
    // The length counts 3 + 1 + 4 bytes; the escape ends after FF because "u" is not a hexadecimal
    // digit.
    keys.fileName = std::string("bad\xFFutf8", 8);
    test::WriteBytes(scratch_ / "face.tmp", "\xFF\xD8 face \xFF\xD9");
    // The same file and keys are sent twice, and the second upload must get a number of its own
    // instead of replacing the first.
    for (int i = 0; i < 2; ++i) {
        const UploadOutcome out = UploadImageFile(server.base() + "/faces/1.jpg", "", "", "/upload",
                                                  keys, (scratch_ / "face.tmp").string());
        ASSERT_TRUE(out.result.ok()) << out.result.message;
    }
    EXPECT_EQ(test::ListFolder(store_),
              (std::vector<std::string>{"1.jpg", "1.json", "2.jpg", "2.json"}));
    const auto stored = test::ReadBytes(store_ / "2.jpg");
    // The stored copy ends in a CR LF that face.tmp does not have; the concurrent test counts the
    // same two bytes in its expected size.
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "\xFF\xD8 face \xFF\xD9\r\n")
        << "the part's content as the multipart rules give it";
    std::ifstream in(store_ / "1.json");
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(json.find("\"gyno\": \"홍길동\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"user_id\": \"a\\\"b\\\\c\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"file_name\": \"bad\\u00ffutf8\""), std::string::npos) << json;
    // The file name sent with the form is the path of the upload URL, not the name of the
    // temporary file.
    EXPECT_NE(json.find("\"filename\": \"/faces/1.jpg\""), std::string::npos) << json;
}

TEST_F(ReferenceServer, NumbersContinueAfterWhatIsStored) {
    // The file is there before the server starts. Counting files would give 2 and taking the first
    // free number 1; the expected 42 follows from the highest number present, even though 41 has
    // no record beside it.
    test::WriteBytes(store_ / "41.jpg", "earlier");
    test::ServerProcess server({"--root", root_.string(), "--store", store_.string()});
    ASSERT_TRUE(server.running());
    test::WriteBytes(scratch_ / "face.tmp", "x");
    ASSERT_TRUE(UploadImageFile(server.base() + "/a.jpg", "", "", "/upload", {},
                                (scratch_ / "face.tmp").string())
                    .result.ok());
    EXPECT_TRUE(std::filesystem::exists(store_ / "42.jpg"));
}

struct BadUpload {
    const char* name;
    std::string contentType;
    std::string body;
    long status;
};
// GoogleTest finds this function through the argument's type and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const BadUpload& c, std::ostream* os) {
    *os << c.name;
}
class ReferenceServerRejects : public ReferenceServer,
                               public ::testing::WithParamInterface<BadUpload> {};

TEST_P(ReferenceServerRejects, AndStoresNothing) {
    // The limit of 4096 bytes lies above the small bodies in the table and below the one of more
    // than 8192, so size decides in that row alone.
    test::ServerProcess server(
        {"--root", root_.string(), "--store", store_.string(), "--max-body", "4096"});
    ASSERT_TRUE(server.running());
    EXPECT_EQ(
        test::HttpPost(server.base() + "/upload", GetParam().contentType, GetParam().body).status,
        GetParam().status);
    // A refusal must leave neither a photo nor a record behind, including for a form that broke
    // off halfway.
    EXPECT_TRUE(test::ListFolder(store_).empty());
}

// With the boundary B, a part starts at "--B" and the form ends at "--B--".
const std::string kFormType = "multipart/form-data; boundary=B";
// The rows each miss one requirement: a multipart type, a boundary, the closing delimiter, a part
// called upload_file, a filename on that part. The last is a complete form, so its 413 comes from
// its size and not from its shape.
INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceServerRejects,
    ::testing::Values(
        BadUpload{"NotAForm", "text/plain", "hello", 400},
        BadUpload{"NoBoundary", "multipart/form-data", "--B--", 400},
        BadUpload{
            "Unclosed", kFormType,
            "--B\r\nContent-Disposition: form-data; name=\"upload_file\"; filename=\"a\"\r\n\r\nx",
            400},
        BadUpload{"NoFilePart", kFormType,
                  "--B\r\nContent-Disposition: form-data; name=\"gyno\"\r\n\r\n1\r\n--B--\r\n",
                  400},
        BadUpload{
            "FilePartWithoutFilename", kFormType,
            "--B\r\nContent-Disposition: form-data; name=\"upload_file\"\r\n\r\n1\r\n--B--\r\n",
            400},
        BadUpload{
            "BodyAboveLimit", kFormType,
            "--B\r\nContent-Disposition: form-data; name=\"upload_file\"; filename=\"a\"\r\n\r\n" +
                std::string(8192, 'x') + "\r\n--B--\r\n",
            413}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReferenceServer, BasicAuthenticationGuardsUploads) {
    // The file ends in a line feed, yet the login that succeeds below uses "s3cret" without it:
    // the line end is not part of the password.
    test::WriteBytes(scratch_ / "pw", "s3cret\n");
    test::ServerProcess server({"--root", root_.string(), "--store", store_.string(), "--user",
                                "operator", "--password-file", (scratch_ / "pw").string()});
    ASSERT_TRUE(server.running());
    test::WriteBytes(scratch_ / "face.tmp", "x");
    const std::string face = (scratch_ / "face.tmp").string();
    // A right password under another user's name is refused like a wrong one, so both halves of
    // the login count.
    struct {
        const char* user;
        const char* password;
        long status;
    } cases[] = {{"", "", 401},
                 {"operator", "wrong", 401},
                 {"other", "s3cret", 401},
                 {"operator", "s3cret", 200}};
    for (const auto& c : cases) {
        const UploadOutcome out =
            UploadImageFile(server.base() + "/a.jpg", c.user, c.password, "/upload", {}, face);
        EXPECT_EQ(out.result.httpStatus, c.status) << c.user << ":" << c.password;
    }
    // The three refused uploads came first and used up no number, so the accepted one is stored as
    // 1.
    EXPECT_EQ(test::ListFolder(store_), (std::vector<std::string>{"1.jpg", "1.json"}));
    long status = 0;
    Download(server, "photo1.jpg", status);
    EXPECT_EQ(status, 200) << "downloads stay open: the control sends no login with them";
}

TEST_F(ReferenceServer, ConcurrentClientsAllGetTheirOwnFile) {
    test::ServerProcess server({"--root", root_.string(), "--store", store_.string()});
    ASSERT_TRUE(server.running());
    constexpr int kClients = 8, kEach = 4;
    std::vector<std::thread> clients;
    // The threads just count failures here, and the count is checked once they have been joined.
    std::atomic<int> failures{0};
    for (int c = 0; c < kClients; ++c) {
        // The client number is captured by value because the loop goes on changing c while the
        // thread runs. The rest is captured by reference and stays alive until the joins.
        clients.emplace_back([&, c] {
            const auto file = scratch_ / ("face" + std::to_string(c) + ".tmp");
            // Each file names its sender: "client 3" is followed by 20000 times "d". The checks
            // below read the number as a single digit, so kClients must not exceed 10.
            test::WriteBytes(file,
                             "client " + std::to_string(c) + std::string(20000, char('a' + c)));
            RecordKeys keys;
            keys.gyno = std::to_string(c);
            for (int i = 0; i < kEach; ++i)
                if (!UploadImageFile(server.base() + "/a.jpg", "", "", "/upload", keys,
                                     file.string())
                         .result.ok())
                    ++failures;
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(failures, 0);
    int perClient[kClients] = {};
    // 8 clients with 4 uploads each must fill the numbers 1 to 32 without a gap; a number given
    // out twice would leave one of these files missing.
    for (int n = 1; n <= kClients * kEach; ++n) {
        const auto bytes = test::ReadBytes(store_ / (std::to_string(n) + ".jpg"));
        ASSERT_GT(bytes.size(), 8u) << n << ".jpg";
        // "client " takes bytes 0 to 6, so the sender's digit is byte 7. It is checked against
        // kClients before it is used as an index.
        const int c = bytes[7] - '0';
        ASSERT_TRUE(c >= 0 && c < kClients);
        // 8 bytes of heading, 20000 letters and the CR LF that ends a stored part make 20010.
        EXPECT_EQ(bytes.size(), 8 + 20000 + 2u);
        EXPECT_EQ(bytes[100], uint8_t('a' + c)) << "content of one client only";
        ++perClient[c];
    }
    // The total could be right with one client's upload stored twice and another's lost, so the
    // files are counted for each client as well.
    for (int c = 0; c < kClients; ++c)
        EXPECT_EQ(perClient[c], kEach) << "client " << c;
}

// This test has no fixture, so it checks for the server binary itself.
TEST(ReferenceServerOptions, HelpAndBadOptions) {
    if (!std::filesystem::exists(test::ServerBinary()))
        GTEST_SKIP() << "kestrova-server is not built";
    auto [helpStatus, help] = test::RunServer("--help");
    EXPECT_EQ(helpStatus, 0);
    for (const char* option :
         {"--root", "--store", "--host", "--port", "--user", "--password-file", "--max-body"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // Whatever is wrong with the options, the exit status is 2. Port 70000 is above 65535, the
    // highest there is; a password file or root folder that does not exist is refused at the start
    // and not at the first request.
    EXPECT_EQ(test::RunServer("--bogus").first, 2);
    EXPECT_EQ(test::RunServer("--port 70000").first, 2);
    EXPECT_EQ(test::RunServer("--user op").first, 2) << "a user needs a password file";
    EXPECT_EQ(test::RunServer("--user op --password-file /nonexistent/pw").first, 2);
    EXPECT_EQ(test::RunServer("--root /nonexistent/folder --port 0").first, 2);
}

}  // namespace
}  // namespace kestrova
