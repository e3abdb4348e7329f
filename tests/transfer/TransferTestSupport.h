// Helpers of the transfer tests: a raw HTTP server thread on 127.0.0.1 whose replies the test
// scripts byte for byte (for faults no real server makes), the built kestrova-server as a child
// process, a documents folder pointed at a scratch folder, and a plain libcurl GET/POST.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"
#include "transfer/TransferError.h"

namespace kestrova::test {

// One request as the raw server received it.
struct RawRequest {
    std::string head;  // request line and header lines, up to the blank line
    std::string body;  // Content-Length bytes after it
    std::string RequestLine() const { return head.substr(0, head.find("\r\n")); }
    // The value of a header (case-insensitive name), or empty.
    std::string Header(const std::string& name) const;
};

// What the raw server does with one request.
struct RawReply {
    RawReply(std::string bytes_ = {}, std::chrono::milliseconds delay_ = {}, size_t repeat_ = 1,
             bool close_ = true, std::string head_ = {})
        : bytes(std::move(bytes_)),
          delay(delay_),
          repeat(repeat_),
          close(close_),
          head(std::move(head_)) {}
    std::string bytes;                // written as given (status line, headers, body)
    std::chrono::milliseconds delay;  // before anything is written
    size_t repeat;                    // bytes written this many times (huge replies)
    bool close;                       // close the connection after the reply
    std::string head;                 // written once, before the repeated bytes
};

class RawHttpServer {
  public:
    using Script = std::function<RawReply(const RawRequest& request, size_t index)>;
    explicit RawHttpServer(Script script);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<RawRequest> requests() const;

    // A complete reply with a status, extra header lines (each ending in \r\n) and a body.
    static std::string Reply(int status, const std::string& body, const std::string& headers = "");

  private:
    void Serve();
    void Handle(int fd);

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<RawRequest> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
int UnusedPort();

// kestrova-server from the build, started with the given arguments plus --port 0 --quiet; with
// a log file, without --quiet and its stderr going to that file.
class ServerProcess {
  public:
    explicit ServerProcess(const std::vector<std::string>& args,
                           const std::filesystem::path& log = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Where the server stores uploads when the arguments name no --store: its default folder
    // under a scratch XDG_STATE_HOME, never the user's own.
    std::filesystem::path defaultStore() const { return state_.path() / "kestrova-server"; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    ScratchDir state_;
};
std::filesystem::path ServerBinary();
// Runs kestrova-server with `args` (for at most 20 s): its exit status and what it printed.
std::pair<int, std::string> RunServer(const std::string& args);

// Points the documents folder at a fresh scratch folder for one test; restores the environment.
class DocumentsFolderScope {
  public:
    DocumentsFolderScope();
    ~DocumentsFolderScope();
    DocumentsFolderScope(const DocumentsFolderScope&) = delete;
    DocumentsFolderScope& operator=(const DocumentsFolderScope&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    ScratchDir dir_;
    std::string saved_;
    bool had_ = false;
};

// Sets the process-wide transfer limits for one test and restores the defaults afterwards.
class TransferSettingsScope {
  public:
    explicit TransferSettingsScope(const TransferSettings& settings);
    ~TransferSettingsScope();

  private:
    TransferSettings saved_;
};

// Names of the entries of a folder, sorted.
std::vector<std::string> ListFolder(const std::filesystem::path& dir);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

struct HttpReply {
    long status = 0;  // 0 when no reply arrived
    std::string body;
};
HttpReply HttpGet(const std::string& url);
HttpReply HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                   const std::string& userPassword = "");

// A small real JPEG (width x height, a smooth colour ramp) made with libjpeg, independent of
// the kit image's encoder.
std::string MakeJpeg(int width, int height);

// A raw TCP connection to 127.0.0.1:port from the loopback address `from` (any of 127/8), for
// requests no HTTP library would send and for clients that hold a connection without a word.
class RawClient {
  public:
    explicit RawClient(int port, const char* from = "127.0.0.1");
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool Send(const std::string& bytes);
    // What arrives within `wait` or until the server closes (then closed is true).
    std::string Receive(std::chrono::milliseconds wait, bool& closed);
    // The status of the first reply, 0 when none came within `wait`.
    int Status(std::chrono::milliseconds wait);

  private:
    int fd_ = -1;
};

}  // namespace kestrova::test
