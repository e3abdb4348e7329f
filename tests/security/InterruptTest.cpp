// Ctrl-C (SIGINT) or SIGTERM while a photo downloads: the part of a person's photo already
// fetched must not stay behind in the documents folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/security/SecurityTestSupport.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// Answers the first request with the head of a large photo and then stalls until it is
// destroyed, so the client is caught in the middle of the download.
class StallingServer {
  public:
    // Port 0, left by the zeroed address, lets the kernel pick a free loopback port, which
    // getsockname then reads back into a. The thread starts only once the socket is bound and
    // listening. If one of those calls fails, port_ stays 0 and no thread exists, which is why the
    // destructor checks joinable.
    StallingServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StallingServer() {
        // The flag must be set before the join, because the loops in Serve and WaitReadable end
        // only on it or on socket activity. The listening socket is closed after the join, so the
        // thread never polls a descriptor that is already closed.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) ::close(listen_);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/photo.jpg"; }
    bool sent() const { return sent_; }

  private:
    // Waits in slices of 50 ms so that a stop is noticed even if no client ever connects or
    // writes. False means the server is stopping. True can also mean a hang-up or an error, which
    // the caller's next accept or read then reports.
    bool WaitReadable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    // Runs on thread_ and handles a single connection. Whatever path is asked for, the answer is
    // the same, so both commands under test can use it.
    void Serve() {
        if (!WaitReadable(listen_)) return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string request;
        char buf[4096];
        // The request may arrive in pieces, so it is gathered until the blank line that ends its
        // headers, or until the client closes or the server stops.
        while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, size_t(n));
        }
        // The length promises 10000000 bytes but at most 2000 follow, so the client still has data
        // to wait for when the signal comes.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 10000000\r\n\r\n";
        const std::string body = MakeJpeg(64, 64).substr(0, 2000);
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
        // Set after both sends, so a test that sees it true knows the answer has been handed to
        // the socket, though not yet that the client has read it.
        sent_ = true;
        // The connection stays open until the destructor runs; closing it here would end the
        // download early instead of stalling it.
        while (!stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(fd);
    }

    int listen_ = -1;
    int port_ = 0;
    // Both flags cross threads: the destructor sets stop_ for the server thread, and the server
    // thread sets sent_ for the test.
    std::atomic<bool> stop_{false};
    std::atomic<bool> sent_{false};
    std::thread thread_;
};

struct InterruptCase {
    const char* name;
    int signal;
    bool viaRegister;  // kestrova register URL, else kestrova run ... ImageLoadURL
};

const InterruptCase kCases[] = {
    {"SigintDuringImageLoadURL", SIGINT, false},
    {"SigtermDuringImageLoadURL", SIGTERM, false},
    {"SigintDuringRegister", SIGINT, true},
    {"SigtermDuringRegister", SIGTERM, true},
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class Interrupted : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupted, LeavesNoPartOfThePhoto) {
    const InterruptCase& c = GetParam();
    ScratchDir docs, config;
    StallingServer server;
    // Register gets the whole URL, while run gets address, port, program and file name as separate
    // properties.
    const std::vector<std::string> args =
        c.viaRegister ? std::vector<std::string>{"register", server.url()}
                      : std::vector<std::string>{"run",
                                                 "--set",
                                                 "SilentMode=TRUE",
                                                 "--set",
                                                 "WebServerIP=127.0.0.1",
                                                 "--set",
                                                 "WebServerPort=" + std::to_string(server.port()),
                                                 "--set",
                                                 "DownloadProgram=/dl",
                                                 "--set",
                                                 "InputImageURL=photo.jpg",
                                                 "--call",
                                                 "ImageLoadURL"};
    // The documents folder starts empty and belongs to this test alone, so any entry found there
    // afterwards was left by the child.
    Child child(
        KestrovaBinary(), args,
        {{"XDG_DOCUMENTS_DIR", docs.path().string()}, {"XDG_CONFIG_HOME", config.path().string()}});
    // The deadline turns a child that never connects into a failure instead of an endless wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server.sent() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server.sent()) << "the command never asked for the photo";
    // Give the bytes sent a moment to arrive; the download stalls after them whatever happens.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.Signal(c.signal);
    // Only the end of the process is required; which status it ends with is not checked.
    const int status = child.Wait(60);
    ASSERT_NE(status, -1) << "the command did not end on the signal";
    EXPECT_TRUE(ListFolder(docs.path()).empty()) << "a temporary image file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, Interrupted, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The photo still arrives whole when nothing interrupts: register loads it from the URL.
TEST(Download, RegisterFromAUrlLoadsThePhotoAndLeavesNothing) {
    ScratchDir docs, config;
    // Width and height differ, so swapped dimensions would show in the output.
    const std::string jpeg = MakeJpeg(96, 128);
    RawHttpServer server([&](const RawRequest&, size_t) {
        return RawReply(RawHttpServer::Reply(200, jpeg, "Content-Type: image/jpeg\r\n"));
    });
    Child child(
        KestrovaBinary(), {"register", server.base() + "/photo.jpg"},
        {{"XDG_DOCUMENTS_DIR", docs.path().string()}, {"XDG_CONFIG_HOME", config.path().string()}});
    ASSERT_NE(child.Wait(120), -1);
    EXPECT_NE(child.Out().find("\"width\":96,\"height\":128"), std::string::npos)
        << child.Out() << child.Err();
    EXPECT_TRUE(ListFolder(docs.path()).empty());
}

}  // namespace
}  // namespace kestrova::test
