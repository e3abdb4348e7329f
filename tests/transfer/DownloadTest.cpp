// DownloadImageFile against real loopback servers: what arrives, and that every failure leaves
// no file in the documents folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "tests/transfer/TransferTestSupport.h"
#include "transfer/Download.h"
#include "transfer/TempImageFile.h"

namespace kestrova {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawRequest;

// Fetches local files and loopback URLs with DownloadImageFile and inspects the private copy whose
// path comes back in the second argument. DocumentsFolderScope redirects the folder where copies
// are made, so listing it shows what a call left behind. After a success the caller owns the copy,
// and the tests delete it; after a failure the path must be empty. The fault table pairs a canned
// reply with the error expected under small limits set through TransferSettingsScope. Separate
// tests cover how temporary files get unique names and how their folder is chosen.
bool LooksLikeTempImageFile(const std::string& name) {
    return name.size() == std::string("Kestrova-XXXXXX.tmp").size() &&
           name.rfind("Kestrova-", 0) == 0 && name.ends_with(".tmp");
}

TEST(DownloadImageFile, LocalFileIsCopiedIntoAPrivateFileOfItsOwn) {
    test::DocumentsFolderScope docs;
    test::ScratchDir src;
    const auto photo = src / "a.jpg";
    test::WriteBytes(photo, test::MakeJpeg(8, 8));
    // Done after the file is written. If the copy took over the source's mode it would be 0444,
    // and the check for 0600 below would catch it.
    ASSERT_EQ(::chmod(photo.c_str(), 0444), 0);  // read-only source

    std::string first, second;
    ASSERT_TRUE(DownloadImageFile(photo.string(), first).ok());
    // The same source a second time, while the first copy still exists, so a name derived from the
    // source alone would collide.
    ASSERT_TRUE(DownloadImageFile(photo.string(), second).ok());
    EXPECT_NE(first, second) << "each call must get its own file";
    for (const std::string& copy : {first, second}) {
        EXPECT_EQ(std::filesystem::path(copy).parent_path(), docs.path());
        EXPECT_TRUE(LooksLikeTempImageFile(std::filesystem::path(copy).filename().string()))
            << copy;
        EXPECT_EQ(test::ReadBytes(copy), test::ReadBytes(photo));
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        // The mask removes the file type bits that st_mode also carries, leaving just the
        // permissions.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only and writable, whatever the source was";
        std::filesystem::remove(copy);
    }
}

TEST(DownloadImageFile, MissingLocalFileOrFolderFailsWithoutAFile) {
    test::DocumentsFolderScope docs;
    test::ScratchDir src;
    // A leftover path, so that the empty value checked after the first call proves that the call
    // clears its output when it fails.
    std::string copy = "stale";
    // A missing file, an existing folder and a Windows path, which is no existing file here, all
    // have to end in the same error.
    for (const std::string& location :
         {(src / "missing.jpg").string(), src.path().string(), std::string("C:\\a.jpg")}) {
        const TransferResult r = DownloadImageFile(location, copy);
        EXPECT_EQ(r.error, TransferError::kSourceUnreadable)
            << location << ": " << to_string(r.error);
        EXPECT_TRUE(copy.empty());
    }
    EXPECT_TRUE(test::ListFolder(docs.path()).empty());
}

// Eight threads create 50 files each, so 400 different paths are expected. The set merges equal
// names, and a failed creation adds none, so either problem makes the count fall short.
TEST(CreateTempImageFile, ConcurrentCallersNeverShareAFile) {
    test::DocumentsFolderScope docs;
    constexpr int kThreads = 8, kEach = 50;
    // Sized before the threads start, and each thread appends only to its own inner list, so no
    // lock is needed.
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string path;
                const int fd = CreateTempImageFile(path);
                if (fd >= 0) {
                    ::close(fd);
                    names[size_t(t)].push_back(path);
                }
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> unique;
    for (const auto& list : names)
        unique.insert(list.begin(), list.end());
    EXPECT_EQ(unique.size(), size_t(kThreads * kEach));
    // Deleted only after all threads have finished: removing files earlier would free their names
    // for reuse, and a repeated name would then not be an error.
    for (const auto& path : unique)
        std::filesystem::remove(path);
}

TEST(TempImageFolder, CurrentDirectoryWhenNoDocumentsFolder) {
    test::ScratchDir home;
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv calls below.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    test::DocumentsFolderScope docs;
    ::setenv("XDG_DOCUMENTS_DIR", (home / "nowhere").c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    // The configured folder does not exist and the new home is an empty folder, so neither offers
    // a place and the current directory is used.
    EXPECT_EQ(TempImageFolder(), ".");
    ::setenv("HOME", savedHome.c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", docs.path().c_str(), 1);
    // With the variables set back, the answer must change too, which shows that the folder is
    // looked up on each call and not remembered from the first.
    EXPECT_EQ(TempImageFolder(), docs.path().string());
}

TEST(DownloadImageFile, HttpReplyBodyArrivesWhole) {
    test::DocumentsFolderScope docs;
    const std::string photo = test::MakeJpeg(32, 24);
    RawHttpServer server(
        [&](const RawRequest&, size_t) { return RawReply{RawHttpServer::Reply(200, photo)}; });
    std::string copy;
    // The empty parameters are deliberate: the request line checked below must contain the query
    // exactly as given, with nothing dropped or re-encoded.
    const std::string url = server.base() + "/dl.jsp?download_file=a.jpg&file_name=&gyno=";
    ASSERT_TRUE(DownloadImageFile(url, copy).ok());
    const auto bytes = test::ReadBytes(copy);
    // Built from iterators rather than a C string, so zero bytes inside the JPEG are compared as
    // well.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), photo);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].RequestLine(),
              "GET /dl.jsp?download_file=a.jpg&file_name=&gyno= HTTP/1.1");
    std::filesystem::remove(copy);
}

TEST(DownloadImageFile, RedirectToHttpIsFollowed) {
    test::DocumentsFolderScope docs;
    RawHttpServer server([](const RawRequest& req, size_t) {
        // The redirect target is a bare path, so it has to be resolved against the same server,
        // where any other request gets the photo body.
        if (req.RequestLine().starts_with("GET /old"))
            return RawReply{RawHttpServer::Reply(302, "", "Location: /new\r\n")};
        return RawReply{RawHttpServer::Reply(200, "moved photo")};
    });
    std::string copy;
    ASSERT_TRUE(DownloadImageFile(server.base() + "/old", copy).ok());
    const auto bytes = test::ReadBytes(copy);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "moved photo");
    std::filesystem::remove(copy);
}

// Has no Content-Length, so a body sent with this head can be found too large only by counting
// bytes as they arrive.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr size_t kLimit = 64 * 1024;  // the fault table's size limit

// A complete chunked reply of n bytes, in chunks of 4096 and a last short one.
std::string ChunkedReply(size_t n) {
    std::string r = kChunkedHead;
    for (size_t left = n; left > 0;) {
        // With n = 65537 this gives sixteen chunks of 4096 and a last one of 1; with n = 65536
        // there is no short chunk. The size line is hexadecimal, so 4096 is written as 1000, which
        // fits easily into the 16 characters.
        const size_t k = std::min<size_t>(left, 4096);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", k);
        r += size + std::string(k, 'c') + "\r\n";
        left -= k;
    }
    // The chunk of size zero ends the body. Without it the reply would count as broken off, not as
    // complete.
    return r + "0\r\n\r\n";
}

struct FaultCase {
    const char* name;
    RawReply reply;
    TransferError want;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFaults : public ::testing::TestWithParam<FaultCase> {};

// Each case gets its own folder, limits and server. The path starts as "stale" so that a failure
// which does not clear it is noticed.
TEST_P(DownloadFaults, FailWithTheirCauseAndLeaveNoFile) {
    test::DocumentsFolderScope docs;
    TransferSettings settings;
    settings.connectTimeoutMs = 2000;
    // Well below the 4000 ms delay of the slow case, so that case ends by timeout and not by the
    // late reply.
    settings.totalTimeoutMs = 1500;
    settings.maxDownloadBytes = kLimit;
    test::TransferSettingsScope limits(settings);
    const RawReply reply = GetParam().reply;
    RawHttpServer server([&](const RawRequest&, size_t) { return reply; });
    std::string copy = "stale";
    const TransferResult r = DownloadImageFile(server.base() + "/dl?download_file=a.jpg", copy);
    EXPECT_EQ(r.error, GetParam().want) << "have " << to_string(r.error) << " (" << r.message
                                        << "), want " << to_string(GetParam().want);
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(test::ListFolder(docs.path()).empty()) << "a failed download must leave no file";
}

// The size cases cover both ways of noticing: the announced length, and the running count for
// chunked bodies, each also with 65537 bytes, one over the limit. ConnectionBreaksMidBody
// announces 1000 bytes and sends 13. RedirectToFileScheme has an error of its own, because
// following it would read a local file instead of a server's reply.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFaults,
    ::testing::Values(
        FaultCase{
            "NotFound", {RawHttpServer::Reply(404, "no such photo")}, TransferError::kHttpStatus},
        FaultCase{"ServerError", {RawHttpServer::Reply(500, "boom")}, TransferError::kHttpStatus},
        FaultCase{"Unauthorized",
                  {RawHttpServer::Reply(401, "", "WWW-Authenticate: Basic realm=\"x\"\r\n")},
                  TransferError::kHttpStatus},
        FaultCase{"SlowerThanTheTimeout",
                  {RawHttpServer::Reply(200, "late"), std::chrono::milliseconds(4000)},
                  TransferError::kTimedOut},
        FaultCase{
            "AnnouncedLengthAboveLimit",
            {"HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n" + std::string(70000, 'x')},
            TransferError::kTooLarge},
        FaultCase{"ChunkedBodyAboveLimit",
                  {"1000\r\n" + std::string(4096, 'y') + "\r\n", {}, 20, true, kChunkedHead},
                  TransferError::kTooLarge},
        FaultCase{"AnnouncedLengthOneByteAboveLimit",
                  {RawHttpServer::Reply(200, std::string(kLimit + 1, 'x'))},
                  TransferError::kTooLarge},
        FaultCase{
            "ChunkedBodyOneByteAboveLimit", {ChunkedReply(kLimit + 1)}, TransferError::kTooLarge},
        FaultCase{"ConnectionBreaksMidBody",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a little"},
                  TransferError::kTransportFailed},
        FaultCase{"ClosedWithoutReply", {""}, TransferError::kTransportFailed},
        FaultCase{"GarbageInsteadOfHttp",
                  {"\x01\x02 not http at all\r\n\r\n"},
                  TransferError::kTransportFailed},
        FaultCase{"RedirectToFileScheme",
                  {RawHttpServer::Reply(302, "", "Location: file:///etc/passwd\r\n")},
                  TransferError::kRedirectRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is the largest body allowed, whether its length is announced or not.
TEST(DownloadImageFile, BodyExactlyAtTheSizeLimitArrives) {
    test::DocumentsFolderScope docs;
    TransferSettings settings;
    settings.maxDownloadBytes = kLimit;
    test::TransferSettingsScope limits(settings);
    // Counterpart of the one-byte-over cases in the fault table: exactly 65536 bytes must pass,
    // once with a Content-Length and once chunked, so an off-by-one in either check shows.
    for (const std::string& reply :
         {RawHttpServer::Reply(200, std::string(kLimit, 'c')), ChunkedReply(kLimit)}) {
        RawHttpServer server([&](const RawRequest&, size_t) { return RawReply{reply}; });
        std::string copy;
        const TransferResult r = DownloadImageFile(server.base() + "/dl?download_file=a.jpg", copy);
        ASSERT_TRUE(r.ok()) << to_string(r.error) << " (" << r.message << ")";
        EXPECT_EQ(test::ReadBytes(copy), std::vector<uint8_t>(kLimit, 'c'));
        std::filesystem::remove(copy);
    }
}

// Refused connections have their own error, apart from kTransportFailed, which stands for a
// connection that was made and then went wrong.
TEST(DownloadImageFile, NoServerListeningIsAConnectFailure) {
    test::DocumentsFolderScope docs;
    std::string copy;
    const TransferResult r = DownloadImageFile(
        "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/dl?download_file=a", copy);
    EXPECT_EQ(r.error, TransferError::kConnectFailed) << r.message;
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(test::ListFolder(docs.path()).empty());
}

}  // namespace
}  // namespace kestrova
