// kestrova-server's limits against clients that try to take it over: slow clients from several
// addresses, uploads that would take all memory or disk, stored records fetched without the
// login, and request heads that httplib could read otherwise than we do (both framings,
// pipelining, HTTP/1.0, long and many header lines). How fast and how small it stays is measured
// in bench/server_load.sh, not here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer/TransferTestSupport.h"
#include "transfer/Upload.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Client = test::RawClient;

std::string Form(const std::string& file, const std::string& gyno = "G1") {
    RecordKeys keys;
    keys.gyno = gyno;
    std::string body;
    BuildUploadBody(keys, "/face.jpg", {reinterpret_cast<const uint8_t*>(file.data()), file.size()},
                    body);
    return body;
}

std::string UploadHead(size_t length, const std::string& extra = "") {
    return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
           std::string(kUploadBoundary) + "\r\nContent-Length: " + std::to_string(length) + "\r\n" +
           extra + "\r\n";
}

class ServerLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(test::ServerBinary()))
            GTEST_SKIP() << "kestrova-server is not built (cpp-httplib missing)";
        fs::create_directories(root_);
        test::WriteBytes(root_ / "photo.jpg", "\xFF\xD8\xFF photo");
    }
    test::ScratchDir scratch_;
    fs::path root_ = scratch_ / "root";
};

// Finding: 4 addresses x 16 slow connections took all 64 workers and a real client waited past
// 15 s. Slow heads now hold no worker and slow bodies at most a share of them per address, and
// requests with a body never take the last workers, so bodies trickling in from many addresses
// leave downloads served as well; and slow heads from enough addresses to pass the cap of all
// connections (512) make room for new ones instead of locking them out. The real client is
// answered while all of them wait (10 s is far beyond any honest answer; the time it takes is
// measured in the benchmark).
TEST_F(ServerLimits, SlowClientsFromManyAddressesLeaveOthersServed) {
    enum Kind { kMixed, kBodies, kHeads };  // mixed: half stop in the head, half in a body
    struct Case {
        int addresses;
        int each;
        Kind kind;
    } cases[] = {{4, 16, kMixed}, {16, 4, kBodies}, {32, 4, kBodies}, {9, 64, kHeads}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.addresses) + " addresses x " + std::to_string(c.each));
        test::ServerProcess server({"--root", root_.string()});
        ASSERT_TRUE(server.running());
        std::vector<std::unique_ptr<Client>> slow;
        for (int a = 2; a < 2 + c.addresses; ++a) {
            const std::string from = "127.0.0." + std::to_string(a);
            for (int i = 0; i < c.each; ++i) {
                slow.push_back(std::make_unique<Client>(server.port(), from.c_str()));
                ASSERT_TRUE(slow.back()->connected());
                if (c.kind == kHeads || (c.kind == kMixed && i % 2))
                    slow.back()->Send(
                        "GET /download?download_file=photo.jpg HTTP/1.1\r\nHost: x\r\n");
                else
                    slow.back()->Send(UploadHead(1000) + "--");
            }
        }
        std::this_thread::sleep_for(300ms);
        Client real(server.port());
        ASSERT_TRUE(real.connected());
        real.Send(
            "GET /download?download_file=photo.jpg HTTP/1.1\r\nHost: x\r\nConnection: "
            "close\r\n\r\n");
        bool closed = false;
        const std::string reply = real.Receive(10s, closed);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_NE(reply.find("photo"), std::string::npos);
    }
}

// Finding: 64 uploads of 32 MiB were held whole in memory and 80 filled the disk. Uploads are
// reserved against the bytes in flight before their body is read (503 beyond, and the client
// may try again) and against the store's quota and file count (507); what is stored stays.
TEST_F(ServerLimits, UploadsAreBoundedInFlightAndInTheStore) {
    const fs::path store = scratch_ / "store";
    fs::create_directories(store);
    test::ServerProcess server({"--root", root_.string(), "--store", store.string(),
                                "--max-in-flight", "100000", "--store-quota", "150000",
                                "--store-max-files", "4"});
    ASSERT_TRUE(server.running());
    const std::string big = Form(std::string(70000, 'a'));
    // One upload under way holds 70 kB of the 100 kB in flight: a second one is turned away
    // at once, before its body.
    Client first(server.port());
    ASSERT_TRUE(first.Send(UploadHead(big.size()) + big.substr(0, 1000)));
    std::this_thread::sleep_for(200ms);
    Client second(server.port());
    ASSERT_TRUE(second.Send(UploadHead(big.size())));
    EXPECT_EQ(second.Status(5s), 503);
    ASSERT_TRUE(first.Send(big.substr(1000)));
    EXPECT_EQ(first.Status(5s), 200);
    // Now there is room again.
    Client retry(server.port());
    ASSERT_TRUE(retry.Send(UploadHead(big.size()) + big));
    EXPECT_EQ(retry.Status(5s), 200);
    // Two uploads fill the store's four files (and 140 kB of its 150 kB): the next is refused
    // and leaves nothing behind.
    const auto before = test::ListFolder(store);
    EXPECT_EQ(before, (std::vector<std::string>{"1.jpg", "1.json", "2.jpg", "2.json"}));
    Client full(server.port());
    const std::string small = Form("small");
    ASSERT_TRUE(full.Send(UploadHead(small.size()) + small));
    EXPECT_EQ(full.Status(5s), 507);
    EXPECT_EQ(test::ListFolder(store), before);
}

// The same reservation holds for a chunked body, which announces no length: it is counted as
// it arrives and cut off with 507 at the quota; nothing partial is left.
TEST_F(ServerLimits, AChunkedUploadIsCountedAsItArrives) {
    const fs::path store = scratch_ / "store";
    fs::create_directories(store);
    test::ServerProcess server(
        {"--root", root_.string(), "--store", store.string(), "--store-quota", "200000"});
    ASSERT_TRUE(server.running());
    const std::string body = Form(std::string(300000, 'b'));
    std::string chunked;
    for (size_t at = 0; at < body.size(); at += 4096) {
        const std::string piece = body.substr(at, 4096);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    Client client(server.port());
    const std::string head =
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
        std::string(kUploadBoundary) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    client.Send(head + chunked);
    EXPECT_EQ(client.Status(5s), 507);
    EXPECT_TRUE(test::ListFolder(store).empty());
}

// Finding: the store defaulted to the served folder, so anyone could fetch 1.json and its
// record keys. By default it is a private folder outside; a store inside the served folder is
// served only when asked, and with a login set only with it. Photos stay open.
TEST_F(ServerLimits, StoredRecordsAreNotServedWithoutTheLogin) {
    const std::string face = Form("\xFF\xD8\xFF face", "RESIDENT-123");
    {
        test::ServerProcess server({"--root", root_.string()});
        ASSERT_TRUE(server.running());
        Client up(server.port());
        up.Send(UploadHead(face.size()) + face);
        EXPECT_EQ(up.Status(5s), 200);
        EXPECT_TRUE(fs::exists(server.defaultStore() / "1.json"));
        EXPECT_FALSE(fs::exists(root_ / "1.json"));
        EXPECT_EQ(test::HttpGet(server.base() + "/download?download_file=1.json").status, 404);
    }
    test::WriteBytes(scratch_ / "pw", "s3cret\n");
    test::ServerProcess server({"--root", root_.string(), "--store", root_.string(), "--user", "op",
                                "--password-file", (scratch_ / "pw").string()});
    ASSERT_TRUE(server.running());
    const std::string login = "Authorization: Basic b3A6czNjcmV0\r\n";  // op:s3cret
    Client up(server.port());
    up.Send(UploadHead(face.size(), login) + face);
    EXPECT_EQ(up.Status(5s), 200);
    ASSERT_TRUE(fs::exists(root_ / "1.json"));
    struct Case {
        const char* name;
        std::string headers;
        int status;
    } cases[] = {
        {"1.json", "", 401},    {"1.jpg", "", 401},
        {"1.json", login, 200}, {"photo.jpg", "", 200},
        {"./1.json", "", 401},  {"1.json", "Authorization: Basic eDp5\r\n", 401},
    };
    for (const Case& c : cases) {
        Client get(server.port());
        get.Send(std::string("GET /download?download_file=") + c.name +
                 " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + c.headers + "\r\n");
        bool closed = false;
        const std::string reply = get.Receive(5s, closed);
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u)
            << c.name << " " << c.headers << ": " << reply.substr(0, 40);
        if (c.status != 200) {
            EXPECT_EQ(reply.find("RESIDENT"), std::string::npos);
        }
    }
}

struct HeadCase {
    const char* name;
    std::string request;
    int status;   // of the first reply
    bool closes;  // the server closes the connection after it
};

std::vector<HeadCase> HeadCases() {
    const std::string get = "GET /download?download_file=photo.jpg HTTP/1.1\r\nHost: x\r\n";
    return {
        {"ContentLengthWithChunked",
         UploadHead(5, "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 400, true},
        {"TwoContentLengths", get + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, true},
        {"PercentEncodedContentLength", get + "Content-Length: %35\r\n\r\nhello", 400, true},
        {"UnknownCoding", get + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501, true},
        {"BareLineFeed", "GET /download?download_file=photo.jpg HTTP/1.1\nHost: x\n\n", 400, true},
        {"FoldedHeader", get + "X-A: 1\r\n 2\r\n\r\n", 400, true},
        {"SpaceBeforeColon", get + "Content-Length : 4\r\n\r\n", 400, true},
        {"LongHeaderLine", get + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n", 431, true},
        {"ManyHeaders",
         [&] {
             std::string r = get;
             for (int i = 0; i < 200; ++i)
                 r += "X-" + std::to_string(i) + ": v\r\n";
             return r + "\r\n";
         }(),
         431, true},
        {"LongRequestLine",
         "GET /download?download_file=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414, true},
        {"GetWithABody", get + "Content-Length: 4\r\n\r\nGET ", 413, true},
        {"Http10", "GET /download?download_file=photo.jpg HTTP/1.0\r\n\r\n", 200, true},
        {"Http11KeepsTheConnection", get + "\r\n", 200, false},
    };
}

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerHeads : public ServerLimits, public ::testing::WithParamInterface<HeadCase> {};

// A head that httplib would read otherwise than we do is refused and the connection closed;
// HTTP/1.0 is answered and closed.
TEST_P(ServerHeads, AreReadOneWayOnly) {
    const HeadCase& c = GetParam();
    test::ServerProcess server({"--root", root_.string()});
    ASSERT_TRUE(server.running());
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    client.Send(c.request);
    bool closed = false;
    const std::string reply = client.Receive(3s, closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << reply.substr(0, 80);
    EXPECT_EQ(closed, c.closes) << reply.substr(0, 80);
    // Exactly one reply: nothing of a refused request is read as another one.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
}

INSTANTIATE_TEST_SUITE_P(Table, ServerHeads, ::testing::ValuesIn(HeadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Pipelined requests in one send are answered in order, each once, and a keep-alive connection
// goes on serving after them.
TEST_F(ServerLimits, PipelinedRequestsAreAnsweredInOrder) {
    test::WriteBytes(root_ / "a.jpg", "AAAA");
    test::WriteBytes(root_ / "b.jpg", "BBBBBB");
    test::ServerProcess server({"--root", root_.string()});
    ASSERT_TRUE(server.running());
    Client client(server.port());
    std::string three;
    for (const char* name : {"a.jpg", "b.jpg", "missing.jpg"})
        three +=
            std::string("GET /download?download_file=") + name + " HTTP/1.1\r\nHost: x\r\n\r\n";
    client.Send(three);
    bool closed = false;
    std::string reply;
    for (int i = 0; i < 30 && reply.find("no such photo") == std::string::npos; ++i)
        reply += client.Receive(100ms, closed);
    const size_t a = reply.find("AAAA"), b = reply.find("BBBBBB"), m = reply.find("404");
    ASSERT_NE(a, std::string::npos) << reply;
    ASSERT_NE(b, std::string::npos) << reply;
    ASSERT_NE(m, std::string::npos) << reply;
    EXPECT_LT(a, b);
    EXPECT_LT(b, m);
    EXPECT_FALSE(closed);
    client.Send("GET /download?download_file=a.jpg HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(client.Receive(2s, closed).find("AAAA"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
