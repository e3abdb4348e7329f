/*
 * Gives transfer tests both ends of an HTTP conversation on loopback. For client code there is a
 * scripted server, which records requests on its own thread and answers with what the test's
 * script returns. For the real server there is a child process on a port the kernel picks, reached
 * through libcurl or, where the exact bytes matter, through a plain socket. Scope objects put the
 * environment and the transfer settings back when they end, and small helpers make JPEGs and read,
 * write and list files.
 */
#include "tests/transfer/TransferTestSupport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// clang-format off
#include <jpeglib.h>
// clang-format on

extern char** environ;

namespace kestrova::test {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// send may take just part of the data, so this loops until all of it is handed over. MSG_NOSIGNAL
// makes a peer that has gone away an error return instead of a SIGPIPE that would end the test
// program.
bool WriteAllTo(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

// Finds the name in a lowercased copy but cuts the value from the original, so its case survives;
// lowering keeps the length, so offsets agree. The leading line break ties the match to the start
// of a line: "Length" does not match inside "Content-Length". The first of several equal headers
// wins, and an absent one looks like an empty one.
std::string RawRequest::Header(const std::string& name) const {
    const std::string lowerHead = Lower(head);
    const std::string key = "\r\n" + Lower(name) + ":";
    size_t at = lowerHead.find(key);
    if (at == std::string::npos) return {};
    size_t start = at + key.size();
    size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    return value;
}

// Listening starts before the thread does, so a client may connect as soon as the constructor
// returns; it waits in the backlog until Serve accepts it.
RawHttpServer::RawHttpServer(Script script) : script_(std::move(script)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0)
        std::abort();
    // The bind asked for port 0, so the port really given has to be read back.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

// The thread polls the listening socket, so it has to be joined before that socket is closed.
RawHttpServer::~RawHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

// Returns a copy made under the lock, since the server thread may be appending meanwhile.
std::vector<RawRequest> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Extra headers must each end in "\r\n", because the blank line that ends the head follows them
// directly.
std::string RawHttpServer::Reply(int status, const std::string& body, const std::string& headers) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Scripted\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "\r\n" + body;
}

void RawHttpServer::Serve() {
    // One connection at a time is enough for the client under test; keep-alive connections are
    // served until the client closes them or the reply says close.
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The short timeout bounds how long an idle server takes to notice stop_.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Handle(fd);
        ::close(fd);
    }
}

// Serves one connection until it closes, falls silent or the reply asks for a close. The buffer
// lives across requests, so bytes of a following request that arrived early are kept for the next
// round.
void RawHttpServer::Handle(int fd) {
    std::string buffer;
    for (;;) {
        RawRequest request;
        // Read the head, then Content-Length bytes of body; give up after 5 s of silence.
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (stop_ || ::poll(&p, 1, 5000) <= 0) return;
            char chunk[65536];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, size_t(n));
        }
        // Keeps the line break of the last header, which Header needs to find the end of its
        // value, while the erase drops the blank line too.
        request.head = buffer.substr(0, headEnd + 2);
        buffer.erase(0, headEnd + 4);
        // Without the header the string is empty and strtoul gives 0, so no body is awaited.
        const size_t length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
        while (buffer.size() < length) {
            pollfd p{fd, POLLIN, 0};
            if (stop_ || ::poll(&p, 1, 5000) <= 0) return;
            char chunk[65536];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, size_t(n));
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        size_t index;
        {
            // The request is recorded before the script runs, so a test sees it even if the reply
            // is delayed or fails. The index counts from 0 over all connections, which lets a
            // script answer the first try differently from the second.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            index = requests_.size() - 1;
        }
        // Runs on the server thread with the lock released, so a script may call requests()
        // without deadlock.
        const RawReply reply = script_(request, index);
        // Sleep in small steps so that a stopping server does not wait out a long delay.
        for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !stop_;
             waited += std::chrono::milliseconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!reply.head.empty() && !WriteAllTo(fd, reply.head.data(), reply.head.size())) return;
        // Repeating one block makes a long body without holding it in memory: 1000 bytes with
        // repeat 3 send 3000. The head goes out as scripted, so its Content-Length must already
        // allow for this.
        for (size_t i = 0; i < reply.repeat && !stop_; ++i)
            if (!WriteAllTo(fd, reply.bytes.data(), reply.bytes.size())) return;
        if (reply.close) {
            ::shutdown(fd, SHUT_WR);
            return;
        }
    }
}

// Binding to port 0 lets the kernel choose a free port, which is read back before the socket
// closes. The port is not held afterwards.
int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::filesystem::path ServerBinary() {
    return BinDir() / "kestrova-server";
}

// Starts the server and waits for its first output line to learn the port. "--port 0" follows the
// caller's arguments, so parallel tests do not compete for a fixed port.
ServerProcess::ServerProcess(const std::vector<std::string>& args,
                             const std::filesystem::path& log) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor
    // 1 does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> all = {ServerBinary().string()};
    all.insert(all.end(), args.begin(), args.end());
    // Gives the server a state folder of its own instead of the user's. An inherited entry is
    // skipped below, so the variable appears once; 15 is the length of "XDG_STATE_HOME=".
    std::vector<std::string> env = {"XDG_STATE_HOME=" + state_.path().string()};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0) env.emplace_back(*e);
    // These pointers lead into the strings of env, so they are taken after the last insertion; a
    // growing vector would move the strings. The same holds for argv and all.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    all.insert(all.end(), {"--port", "0"});
    if (log.empty()) all.push_back("--quiet");
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!log.empty())
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    // posix_spawn returns the error instead of setting errno. The parent then closes its write
    // end, so that a child that dies early shows as end of file below rather than as a 10 s wait.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(out[0]);
        return;
    }
    // The first line says where it listens: "listening on http://127.0.0.1:PORT".
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    // Reads single bytes up to the line end, with 200 characters as the limit and up to 10 s of
    // waiting for each byte.
    while (line.size() < 200 && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.rfind("listening on", 0) == 0 && colon != std::string::npos)
        port_ = std::atoi(line.c_str() + colon + 1);
}

ServerProcess::~ServerProcess() {
    // The check matters beyond a failed start: kill would take -1 as every process it may signal
    // and 0 as the whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// Copies the old value before setenv, which may invalidate the pointer from getenv. had_ tells an
// unset variable from an empty one, so the destructor can restore either.
DocumentsFolderScope::DocumentsFolderScope() {
    if (const char* old = std::getenv("XDG_DOCUMENTS_DIR")) {
        had_ = true;
        saved_ = old;
    }
    ::setenv("XDG_DOCUMENTS_DIR", dir_.path().c_str(), 1);
}

DocumentsFolderScope::~DocumentsFolderScope() {
    if (had_)
        ::setenv("XDG_DOCUMENTS_DIR", saved_.c_str(), 1);
    else
        ::unsetenv("XDG_DOCUMENTS_DIR");
}

// The old settings are saved in the initializer, before the body replaces them. Nested scopes must
// end in reverse order to restore properly.
TransferSettingsScope::TransferSettingsScope(const TransferSettings& settings)
    : saved_(CurrentTransferSettings()) {
    SetTransferSettings(settings);
}
TransferSettingsScope::~TransferSettingsScope() {
    SetTransferSettings(saved_);
}

// With the error code a missing folder gives an empty list instead of an exception. Sorting is
// needed because directory order is unspecified and tests compare whole lists.
std::vector<std::string> ListFolder(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

namespace {
// libcurl aborts the transfer if the callback returns a different count than it was given.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Takes over the handle and cleans it up, so callers must not use it afterwards. If the transfer
// fails, status keeps its initial value, though part of a body may have been collected.
HttpReply Perform(CURL* curl, const std::string& url) {
    HttpReply reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}
}  // namespace

HttpReply HttpGet(const std::string& url) {
    return Perform(curl_easy_init(), url);
}

HttpReply HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                   const std::string& userPassword) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
    // An empty Expect header stops libcurl from asking for "100 Continue" before it sends a larger
    // body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy the body here, so it has to outlive Perform, as does the header list
    // freed after it. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    if (!userPassword.empty()) curl_easy_setopt(curl, CURLOPT_USERPWD, userPassword.c_str());
    HttpReply reply = Perform(curl, url);
    curl_slist_free_all(headers);
    return reply;
}

// Draws red rising from left to right and green from top to bottom over a constant blue. At width
// 5 the reds are 0, 63, 127, 191 and 255. The max keeps a one-pixel side from dividing by zero.
std::string MakeJpeg(int width, int height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and replaces it as it grows. Its
    // address and size are valid after jpeg_finish_compress, and destroying the compressor does
    // not free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Has to follow in_color_space, from which it derives the defaults, and come before the
    // quality, which it would reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 3] = uint8_t(x * 255 / std::max(1, width - 1));
            row[size_t(x) * 3 + 1] = uint8_t(y * 255 / std::max(1, height - 1));
            row[size_t(x) * 3 + 2] = 128;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// The arguments are split by the shell, so quoting is up to the caller. The result is -1 if the
// command did not exit normally.
std::pair<int, std::string> RunServer(const std::string& args) {
    const std::string cmd = "timeout 20 " + ServerBinary().string() + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

RawClient::RawClient(int port, const char* from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Collects until the peer closes or the time is up, so on a connection kept alive it takes the
// whole wait. A receive error counts as closed too.
std::string RawClient::Receive(std::chrono::milliseconds wait, bool& closed) {
    std::string got;
    closed = false;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Recomputed each round, so data trickling in cannot stretch the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return got;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            return got;
        }
        got.append(buf, size_t(n));
    }
}

// Waits in 100 ms slices, so it returns soon after the first line is in. The bytes it reads are
// dropped, and a later Receive will not see them.
int RawClient::Status(std::chrono::milliseconds wait) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (got.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        bool closed = false;
        got += Receive(std::chrono::milliseconds(100), closed);
        if (closed) break;
    }
    // In "HTTP/1.1 503" the code begins at offset 9, and more than 12 characters means all three
    // digits are there. Anything else gives 0.
    return got.rfind("HTTP/1.", 0) == 0 && got.size() > 12 ? std::atoi(got.c_str() + 9) : 0;
}

}  // namespace kestrova::test
