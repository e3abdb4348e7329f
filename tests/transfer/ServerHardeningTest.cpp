// kestrova-server against hostile clients and a hostile shared folder: its own password file,
// a second server on its port, a link swapped in during downloads, slow clients, unauthenticated
// uploads, the umask of what it stores, forged log lines and an empty password.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/transfer/TransferTestSupport.h"
#include "transfer/Upload.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::RawClient;

// Runs the real kestrova-server as a child process and checks its replies, exit status, stored
// files and log. The fixture gives each test fresh root and store folders side by side, with one
// photo whose content is the word "inside", so a reply can be recognised by its body. Ordinary
// requests go through HttpGet or UploadImageFile; RawClient is used where a request has to be
// incomplete, slow or unusual. RunServer serves the tests that expect the server to exit by
// itself.
class ServerHardening : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        if (!fs::exists(test::ServerBinary()))
            GTEST_SKIP() << "kestrova-server is not built (cpp-httplib missing)";
        fs::create_directories(root_);
        fs::create_directories(store_);
        test::WriteBytes(root_ / "photo.jpg", "inside");
    }
    // Has to stay above root_ and store_, whose initialisers read it.
    test::ScratchDir scratch_;
    // A separate folder beside scratch_, so what a link in the root points to lies outside
    // everything the server was given.
    test::ScratchDir outside_;
    fs::path root_ = scratch_ / "root";
    fs::path store_ = scratch_ / "store";
};

TEST_F(ServerHardening, NeverServesItsPasswordFile) {
    // The same file under three names: its own, a hard link and a symbolic link. A hard link has
    // no path leading back to pw.txt, so comparing names or resolved paths would not recognise it.
    test::WriteBytes(root_ / "pw.txt", "hunter2\n");
    fs::create_hard_link(root_ / "pw.txt", root_ / "pw-hard.jpg");
    fs::create_symlink(root_ / "pw.txt", root_ / "pw-link.jpg");
    test::ServerProcess server({"--root", root_.string(), "--store", store_.string(), "--user",
                                "op", "--password-file", (root_ / "pw.txt").string()});
    ASSERT_TRUE(server.running());
    for (const char* name : {"pw.txt", "pw-hard.jpg", "pw-link.jpg"}) {
        const test::HttpReply r = test::HttpGet(server.base() + "/download?download_file=" + name);
        EXPECT_EQ(r.status, 404) << name;
        EXPECT_EQ(r.body.find("hunter2"), std::string::npos) << name;
    }
    // The ordinary photo still arrives, so the 404s above are not a refusal of all downloads.
    EXPECT_EQ(test::HttpGet(server.base() + "/download?download_file=photo.jpg").body, "inside");
}

TEST_F(ServerHardening, ABusyPortIsRefused) {
    test::ServerProcess first({"--root", root_.string()});
    ASSERT_TRUE(first.running());
    // RunServer hands back the exit status and output, so the second server has to give up by
    // itself. It gets the port on which the first one is already listening.
    const auto [status, out] = test::RunServer("--root " + root_.string() + " --quiet --port " +
                                               std::to_string(first.port()));
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
    // The first server keeps serving after the failed start of the second.
    EXPECT_EQ(test::HttpGet(first.base() + "/download?download_file=photo.jpg").body, "inside");
}

// While a folder of the root and a link to a folder outside trade places, every download is the
// inside photo or a refusal, never the outside one.
TEST_F(ServerHardening, ALinkSwappedInDuringDownloadsNeverLeadsOut) {
    fs::create_directories(root_ / "d");
    test::WriteBytes(root_ / "d" / "p.jpg", "inside");
    test::WriteBytes(outside_ / "p.jpg", "SECRET");
    fs::create_directory_symlink(outside_.path(), root_ / "link");
    test::ServerProcess server({"--root", root_.string()});
    ASSERT_TRUE(server.running());
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Three names for two things: spare holds the real folder while the link stands at d. For
        // a moment between two renames d does not exist at all, which is why a refusal is a valid
        // answer.
        const fs::path d = root_ / "d", link = root_ / "link", spare = root_ / "spare";
        while (!stop) {
            // d becomes the link, then the folder again; each step is one rename.
            ::rename(d.c_str(), spare.c_str());
            ::rename(link.c_str(), d.c_str());
            // Gives up the processor while d is the link, so that requests get a chance to fall
            // into just that state.
            std::this_thread::yield();
            ::rename(d.c_str(), link.c_str());
            ::rename(spare.c_str(), d.c_str());
        }
    });
    // Atomic because the three clients count at the same time.
    std::atomic<int> leaked{0}, served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c)
        clients.emplace_back([&] {
            // Three clients with 600 downloads each make 1800 chances to hit a swap.
            for (int i = 0; i < 600; ++i) {
                const test::HttpReply r =
                    test::HttpGet(server.base() + "/download?download_file=d%2Fp.jpg");
                // Looks at the body whatever the status is, so outside content in an error reply
                // counts too.
                if (r.body.find("SECRET") != std::string::npos) ++leaked;
                if (r.status == 200) ++served;
            }
        });
    for (auto& t : clients)
        t.join();
    // Set only after the clients are done, so the swapping goes on through all their downloads.
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0);
    // A server that refused everything would also leak nothing; this rules that out.
    EXPECT_GT(served, 0) << "the inside photo is served between swaps";
}

// Slow clients from one address hold at most their share of connections: the rest are told so
// at once, and another client is served meanwhile.
TEST_F(ServerHardening, SlowClientsCannotLockOthersOut) {
    test::ServerProcess server({"--root", root_.string(), "--max-client-connections", "4"});
    ASSERT_TRUE(server.running());
    std::vector<std::unique_ptr<RawClient>> slow;
    // 24 connections against a limit of 4 per client address, so most of them are over it.
    for (int i = 0; i < 24; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->connected());
        // The empty line that ends the headers is missing, so the server has to go on waiting for
        // the rest of the request.
        slow.back()->Send("GET /download?download_file=photo.jpg HTTP/1.1\r\nHost: x\r\n");
        std::this_thread::sleep_for(10ms);  // within the listen backlog
    }
    RawClient extra(server.port(), "127.0.0.2");
    ASSERT_TRUE(extra.connected());
    // This client has sent nothing: the 503 comes on connecting, without a request being read.
    EXPECT_EQ(extra.Status(10s), 503);

    // Another loopback address, so it counts as a different client from 127.0.0.2.
    RawClient other(server.port(), "127.0.0.1");
    ASSERT_TRUE(other.connected());
    // Connection: close lets the server end the connection after its reply, so Receive need not
    // wait out its 10 seconds.
    other.Send(
        "GET /download?download_file=photo.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    const std::string reply = other.Receive(10s, closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("inside"), std::string::npos);
}

// A client that sends its request a byte at a time is cut off at the request deadline.
TEST_F(ServerHardening, ARequestHasADeadline) {
    test::ServerProcess server({"--root", root_.string(), "--request-timeout", "1"});
    ASSERT_TRUE(server.running());
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    // 438 characters without a line end, so even the request line is never complete. At up to 100
    // ms each they would take about 44 seconds against a deadline of 1 second.
    const std::string request = "GET /download?download_file=photo.jpg&" + std::string(400, 'x');
    bool closed = false;
    for (size_t i = 0; i < request.size() && !closed; ++i) {
        if (!client.Send(request.substr(i, 1))) {
            closed = true;
            break;
        }
        // Sets the pace and notices the close in one call. Bytes keep arriving every tenth of a
        // second, so a limit on idle time alone would not end this connection; the deadline must
        // cover the whole request.
        client.Receive(100ms, closed);
    }
    EXPECT_TRUE(closed) << "the connection outlived 40 seconds of trickling";
}

struct LoginCase {
    const char* name;
    // Each header carries its own line end, as the test appends only the empty line that closes
    // the block.
    std::string headers;
    int status;  // of the first reply, before any body byte is sent
};

class ServerLogin : public ServerHardening, public ::testing::WithParamInterface<LoginCase> {};

// The login is checked from the headers: a refused one is answered without the body being read.
TEST_P(ServerLogin, IsCheckedBeforeTheBody) {
    test::WriteBytes(scratch_ / "pw", "s3cret\n");
    test::ServerProcess server({"--root", root_.string(), "--store", store_.string(), "--user",
                                "op", "--password-file", (scratch_ / "pw").string()});
    ASSERT_TRUE(server.running());
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    // Announces a body of 32 MiB and sends none of it, so a server that read the body first would
    // have nothing to answer within the 10 seconds.
    client.Send(
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B"
        "\r\nContent-Length: 33554432\r\n" +
        GetParam().headers + "\r\n");
    EXPECT_EQ(client.Status(10s), GetParam().status);
    EXPECT_TRUE(test::ListFolder(store_).empty());
}

// The accepted login is tried with Expect: 100-continue, because the server then has a reply to
// give before the body: 100 asks for it, where the refused logins get 401 at once.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerLogin,
    ::testing::Values(LoginCase{"NoLogin", "", 401},
                      LoginCase{"WrongPassword", "Authorization: Basic b3A6d3Jvbmc=\r\n", 401},
                      LoginCase{"NoLoginExpectingContinue", "Expect: 100-continue\r\n", 401},
                      LoginCase{"RightLoginExpectingContinue",
                                "Authorization: Basic b3A6czNjcmV0\r\nExpect: 100-continue\r\n",
                                100}),
    [](const auto& info) { return std::string(info.param.name); });

class ServerUmask : public ServerHardening, public ::testing::WithParamInterface<mode_t> {};

// The record and the JPEG both get 0644 less the umask the server started with.
TEST_P(ServerUmask, HoldsForTheRecordLikeTheJpeg) {
    // A child process inherits the umask, so it is changed before the server starts and put back
    // right after, to keep it away from the files this test writes itself.
    const mode_t saved = ::umask(GetParam());
    test::ServerProcess server({"--root", root_.string(), "--store", store_.string()});
    ::umask(saved);
    ASSERT_TRUE(server.running());
    test::WriteBytes(scratch_ / "face.tmp", "x");
    // The upload names a.jpg, but the server stores it under its own number, as 1.jpg with the
    // record 1.json.
    ASSERT_TRUE(UploadImageFile(server.base() + "/a.jpg", "", "", "/upload", {},
                                (scratch_ / "face.tmp").string())
                    .result.ok());
    for (const char* name : {"1.jpg", "1.json"}) {
        struct stat st {};
        ASSERT_EQ(::stat((store_ / name).c_str(), &st), 0) << name;
        // & 0777 drops the file type bits, leaving just the permissions to compare.
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~GetParam()) << name;
    }
}

// 0644 less 022 stays 0644; less 077 it becomes 0600. The second mask would expose a file created
// with a fixed mode.
INSTANTIATE_TEST_SUITE_P(Masks, ServerUmask, ::testing::Values(mode_t(022), mode_t(077)));

TEST_F(ServerHardening, LogLinesCannotBeForged) {
    const fs::path log = scratch_ / "server.log";
    {
        // The inner block ends the server before its log is read.
        test::ServerProcess server({"--root", root_.string()}, log);
        ASSERT_TRUE(server.running());
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        // %0d%0a is a line break and %1b an escape character. Once decoded and written raw, they
        // would start a second line that looks like a request of its own.
        client.Send(
            "GET /x%0d%0a127.0.0.1%20GET%20/forged%201%1b[2J HTTP/1.1\r\nHost: x\r\n"
            "Connection: close\r\n\r\n");
        EXPECT_EQ(client.Status(10s), 404);
    }
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    // The doubled backslashes stand for single ones in the log: control characters appear as text
    // such as \x0d, while decoded spaces stay spaces.
    EXPECT_NE(lines[0].find("/x\\x0d\\x0a127.0.0.1 GET /forged 1\\x1b[2J 404"), std::string::npos)
        << lines[0];
}

TEST_F(ServerHardening, PrintsItsVersion) {
    const auto [status, out] = test::RunServer("--version");
    EXPECT_EQ(status, 0) << out;
    // rfind with position 0 tests for a prefix, so the test holds for whatever version follows the
    // name.
    EXPECT_EQ(out.rfind("kestrova-server ", 0), 0u) << out;
}

TEST_F(ServerHardening, AnEmptyPasswordRefusesToStart) {
    // A file with only a line end, Unix or Windows style, has to be refused just like one with no
    // content.
    for (const char* content : {"", "\n", "\r\n"}) {
        test::WriteBytes(scratch_ / "pw", content);
        const auto [status, out] =
            test::RunServer("--root " + root_.string() + " --port 0 --user op --password-file " +
                            (scratch_ / "pw").string());
        // Status 2, unlike the 1 of a busy port, tells a refused setting from a failed start. Port
        // 0 lets the system choose, so a taken port cannot be the cause.
        EXPECT_EQ(status, 2) << "password file: \"" << content << "\"\n" << out;
    }
}

}  // namespace
}  // namespace kestrova
