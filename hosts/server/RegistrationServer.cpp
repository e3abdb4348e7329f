// Handlers of the reference server. Uploads stream through the piecewise form reader of the
// transfer layer into the store (bounded by --max-body, the bytes in flight and the store quota)
// and are stored under numbers the server picks, never under a name the client sends. Numbers
// come from one counter under a lock; files are linked in exclusively, so concurrent uploads and a
// second server on the same folder never overwrite. Connections run on our own loop over
// httplib's request parser: heads are read without a worker, each request has a deadline, and
// one client address holds a bounded number of connections and workers, so slow clients cannot
// lock the others out.
#include "hosts/server/RegistrationServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "hosts/server/WebFiles.h"
#include "transfer/FileUtil.h"
#include "transfer/MultipartForm.h"

namespace kestrova::server {

namespace fs = std::filesystem;

namespace {

constexpr char kFormTypeHeader[] = "X-Kestrova-Form-Type";

std::string Base64(const std::string& in) {
    static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v =
            uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += kTable[v >> 18];
        out += kTable[(v >> 12) & 63];
        out += kTable[(v >> 6) & 63];
        out += kTable[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        out += kTable[v >> 18];
        out += kTable[(v >> 12) & 63];
        out += i + 1 < in.size() ? kTable[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Compares in time that depends on the lengths only.
bool SameSecret(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= uint8_t(a[i]) ^ uint8_t(b[i % (b.empty() ? 1 : b.size())]);
    return diff == 0 && !b.empty();
}

std::string RegexLiteral(const std::string& path) {
    static const std::string kSpecial = "\\^$.|?*+()[]{}";
    std::string out;
    for (char c : path) {
        if (kSpecial.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// JSON string of bytes that are normally UTF-8; any byte that does not start a valid UTF-8
// sequence is written as \u00XX so the file stays valid JSON.
std::string JsonString(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = uint8_t(s[i]);
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool valid = len > 0 && i + len <= s.size();
            for (size_t k = 1; valid && k < len; ++k)
                valid = (uint8_t(s[i + k]) & 0xC0) == 0x80;
            if (valid) {
                out.append(s.substr(i, len));
                i += len;
            } else {
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
                ++i;
            }
        }
    }
    return out + "\"";
}

}  // namespace

PhotoLookup ResolvePhoto(const std::string& root, const std::string& name, std::string& relative) {
    relative.clear();
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return PhotoLookup::kBadName;
    for (const auto& part : fs::path(name))
        if (part == "..") return PhotoLookup::kBadName;
    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec) return PhotoLookup::kMissing;
    const fs::path real = fs::canonical(realRoot / name, ec);
    if (ec) return PhotoLookup::kMissing;
    const std::string rootText = realRoot.string() + (realRoot.string().back() == '/' ? "" : "/");
    if (real.string().rfind(rootText, 0) != 0) return PhotoLookup::kOutside;
    relative = real.string().substr(rootText.size());
    return PhotoLookup::kFound;
}

namespace {

// Opens relative beneath dirFd following no link. openat2 does it in one call; where it is
// missing (old kernels, some sandboxes) every component is opened with O_NOFOLLOW in turn.
int OpenBeneath(int dirFd, const std::string& relative) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    open_how how{};
    how.flags = kFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return int(fd);
    std::vector<std::string> parts;
    for (const auto& part : fs::path(relative))
        if (!part.empty() && part != "." && part != "/") parts.push_back(part.string());
    if (parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    int dir = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        errno = saved;
        dir = next;
    }
    if (dir < 0) return -1;
    const int file = ::openat(dir, parts.back().c_str(), kFlags | O_NOFOLLOW);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return file;
}

}  // namespace

PhotoLookup OpenPhoto(int rootFd, const std::string& relative, int& fd) {
    fd = OpenBeneath(rootFd, relative);
    if (fd < 0) {
        // A link met on the way, or a path that left the folder: it changed since it was checked.
        return errno == ELOOP || errno == EXDEV || errno == ENOTDIR ? PhotoLookup::kOutside
                                                                    : PhotoLookup::kMissing;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return PhotoLookup::kMissing;
    }
    return PhotoLookup::kFound;
}

namespace {

// Log lines carry what clients send; control bytes (a CR/LF could forge a line) and the
// backslash are written as \xHH.
std::string ForLog(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        const unsigned char c = uint8_t(ch);
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

// Set by a handler that answers before reading the request body: the connection then ends
// after the reply instead of parsing the unread body as the next request.
thread_local bool t_closeAfterReply = false;

using Clock = std::chrono::steady_clock;

// Limits of a request head (request line and header lines): far above what a browser or the
// control sends, small enough that a thousand waiting heads fit in a few megabytes.
constexpr size_t kMaxHeadBytes = 32 * 1024;
constexpr size_t kMaxHeadLine = 8 * 1024;
constexpr size_t kMaxHeaderLines = 100;

// What ScanHead found in the bytes read so far.
struct HeadCheck {
    int status = 0;  // 0: the head is incomplete; 200: complete and sound; else the error reply
    const char* reason = "";
    size_t bytes = 0;   // of the complete head, its blank line included
    bool body = false;  // a body follows (a Content-Length above 0, or chunked)
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Checks the head in buffer before httplib parses it. httplib skips lines that do not end in
// CRLF, percent-decodes header values and lets chunked win over Content-Length; a head it could
// read otherwise than we do (bare LF, folded lines, a space before the colon, both framings,
// an odd Content-Length or coding) is refused, so the body's length is never in doubt.
HeadCheck ScanHead(std::string_view buffer) {
    HeadCheck check;
    const size_t end = buffer.find("\r\n\r\n");
    const std::string_view head =
        buffer.substr(0, end == std::string_view::npos ? buffer.size() : end + 2);
    size_t lines = 0;
    std::string_view length, coding;
    size_t lengths = 0, codings = 0;
    for (size_t at = 0; at < head.size();) {
        const size_t eol = head.find('\n', at);
        const bool whole = eol != std::string_view::npos;
        const std::string_view line = head.substr(at, (whole ? eol : head.size()) - at);
        const bool requestLine = lines == 0;
        if (line.size() > kMaxHeadLine + 1)
            return {requestLine ? 414 : 431,
                    requestLine ? "the request line is too long" : "a header line is too long"};
        if (!whole) break;
        if (line.empty() || line.back() != '\r')
            return {400, "a line of the request head does not end in CRLF"};
        const std::string_view text = line.substr(0, line.size() - 1);
        for (const char ch : text) {
            const unsigned char c = uint8_t(ch);
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return {400, "a control byte in the request head"};
        }
        if (++lines > kMaxHeaderLines + 1) return {431, "too many header lines"};
        at = eol + 1;
        if (requestLine) {
            if (text.empty()) return {400, "an empty request line"};
            continue;
        }
        if (text.front() == ' ' || text.front() == '\t') return {400, "a folded header line"};
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return {400, "a header line without a name"};
        for (size_t i = 0; i < colon; ++i)
            if (!IsTokenChar(uint8_t(text[i]))) return {400, "a bad header name"};
        const std::string_view name = text.substr(0, colon);
        const std::string_view value = TrimBlanks(text.substr(colon + 1));
        if (EqualsNoCase(name, "Content-Length")) {
            if (value.empty() || value.size() > 18 ||
                value.find_first_not_of("0123456789") != std::string_view::npos ||
                (lengths > 0 && value != length))
                return {400, "a bad Content-Length"};
            length = value;
            ++lengths;
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            coding = value;
            ++codings;
        }
    }
    if (end == std::string_view::npos) {
        if (buffer.size() > kMaxHeadBytes) return {431, "the request head is too large"};
        return check;
    }
    if (end + 4 > kMaxHeadBytes) return {431, "the request head is too large"};
    if (codings > 0 && lengths > 0) return {400, "both Content-Length and Transfer-Encoding"};
    if (codings > 1 || (codings == 1 && !EqualsNoCase(coding, "chunked")))
        return {501, "only the chunked transfer coding is understood"};
    const bool body = codings == 1 || length.find_first_not_of('0') != std::string_view::npos;
    return {200, "", end + 4, body};
}

// A connection's socket for httplib's parser, with the deadline of the request under way: every
// wait ends at the I/O timeout, at the deadline or when the server stops, whichever comes first.
// Reads go through a buffer that starts with what was read ahead; what is left of it after a
// request (a pipelined request) goes back to the connection.
class DeadlineStream final : public httplib::Stream {
  public:
    DeadlineStream(int sock, int ioTimeoutSeconds, int stopFd, std::string buffered)
        : sock_(sock),
          stopFd_(stopFd),
          ioTimeoutMs_(int64_t(ioTimeoutSeconds) * 1000),
          buffer_(std::move(buffered)) {}
    void StartRequest(Clock::time_point deadline) { deadline_ = deadline; }
    std::string TakeBuffered() { return buffer_.substr(std::min(used_, buffer_.size())); }

    bool is_readable() const override { return used_ < buffer_.size() || Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }
    ssize_t read(char* ptr, size_t size) override {
        if (used_ >= buffer_.size()) {
            buffer_.clear();
            used_ = 0;
            if (!Wait(POLLIN)) return -1;
            buffer_.resize(16384);
            ssize_t n;
            do {
                n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
            } while (n < 0 && errno == EINTR);
            buffer_.resize(n > 0 ? size_t(n) : 0);
            if (n <= 0) return n;
        }
        const size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(ptr, buffer_.data() + used_, n);
        used_ += n;
        return ssize_t(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!Wait(POLLOUT)) return -1;
        ssize_t n;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

    static void Address(int sock, bool peer, std::string& ip, int& port) {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        auto* sa = reinterpret_cast<sockaddr*>(&a);
        ip.clear();
        port = -1;
        if ((peer ? ::getpeername(sock, sa, &len) : ::getsockname(sock, sa, &len)) != 0) return;
        char text[INET6_ADDRSTRLEN] = "";
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

  private:
    bool Wait(short events) const {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now())
                    .count();
            if (left <= 0) return false;
            pollfd p[2] = {{sock_, events, 0}, {stopFd_, POLLIN, 0}};
            const int r =
                ::poll(p, stopFd_ >= 0 ? 2 : 1, int(std::min<int64_t>(left, ioTimeoutMs_)));
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && p[0].revents != 0 && (stopFd_ < 0 || p[1].revents == 0);
        }
    }

    int sock_;
    int stopFd_;
    int64_t ioTimeoutMs_;
    Clock::time_point deadline_ = Clock::now();
    std::string buffer_;
    size_t used_ = 0;
};

// A client connection between requests, with what was read of its next request so far.
struct Connection {
    int sock = -1;
    std::string ip;
    std::string buffer;
    Clock::time_point since;  // the request under way began (or the connection went idle)
    size_t served = 0;        // requests answered on it
    bool unreadBody = false;
    bool draining = false;  // answered with an error; what still arrives is dropped until `since`
    bool body = false;      // the request whose head was read has a body
};

// With a request body left unread, closing at once would reset the connection and the client
// could lose the reply: the sending side is shut first and what still arrives is read and
// dropped for a moment.
void CloseSocket(int sock, bool unreadBody) {
    if (unreadBody) {
        ::shutdown(sock, SHUT_WR);
        char sink[16384];
        const auto until = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{sock, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
            if (::recv(sock, sink, sizeof sink, 0) <= 0) break;
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

const char* StatusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

std::string ErrorReply(int status, const char* reason) {
    const std::string body = std::string(reason) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
           "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// httplib's server with our connection handling in place of its own. Request heads are read by
// one thread that waits on every connection at once, so a slow client holds a socket and a
// little memory but no worker; a worker takes a connection only when its head is whole, and one
// client address has at most a share of the workers. A body is read on a worker, so slow bodies
// from many addresses could still take them all: requests with a body get at most
// kWorkersForBodies, and the rest always serve requests without one (downloads). The accepting
// thread hands sockets over through InlineQueue.
class HttpServer final : public httplib::Server {
  public:
    static constexpr int kWorkers = 64;
    static constexpr int kWorkersPerClient = kWorkers / 8;
    static constexpr int kWorkersForBodies = kWorkers - 16;

    HttpServer(int requestTimeoutSeconds, int maxClientConnections, int maxConnections)
        : requestTimeout_(requestTimeoutSeconds),
          maxPerClient_(maxClientConnections),
          maxConnections_(maxConnections) {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        new_task_queue = [this] { return new InlineQueue(*this); };
        // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which lets a second
        // server bind the same port and take half of its requests.
        set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }
    ~HttpServer() override {
        Shutdown();
        if (stopFd_ >= 0) ::close(stopFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    // Serves one connection on the calling thread until it ends, with the same limits; for the
    // fuzz target and tests.
    void ServeConnection(int sock) {
        Connection c;
        c.sock = sock;
        int port = 0;
        DeadlineStream::Address(sock, true, c.ip, port);
        c.since = Clock::now();
        for (;;) {
            const HeadCheck check = ReadHead(c);
            if (check.status != 200) {
                if (check.status > 0) SendNow(c.sock, ErrorReply(check.status, check.reason));
                c.unreadBody = check.status > 0;
                break;
            }
            if (!ServeRequest(c)) break;
        }
        CloseSocket(c.sock, c.unreadBody);
    }

    // httplib listens with a backlog of 5: a burst of connections beyond that waits for the
    // client's SYN to be sent again, a second later. Listening again only raises it.
    void RaiseBacklog() { ::listen(svr_sock_, SOMAXCONN); }

  private:
    class InlineQueue final : public httplib::TaskQueue {
      public:
        explicit InlineQueue(HttpServer& server) : server_(server) { server_.Start(); }
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override { server_.Shutdown(); }

      private:
        HttpServer& server_;
    };

    bool process_and_close_socket(socket_t sock) override {
        std::string ip;
        int port = 0;
        DeadlineStream::Address(sock, true, ip, port);
        if (!Admit(ip)) {
            SendNow(sock, ErrorReply(503, "too many connections from this client"));
            CloseSocket(sock, false);
            return true;
        }
        Connection c;
        c.sock = sock;
        c.ip = ip;
        c.since = Clock::now();
        ToReader(std::move(c));
        return true;
    }

    static void SendNow(int sock, const std::string& bytes) {
        (void)::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    Clock::time_point HeadDeadline(const Connection& c) const {
        // An idle connection between requests waits the keep-alive time for its next request.
        if (c.served > 0 && c.buffer.empty())
            return c.since + std::chrono::seconds(keep_alive_timeout_sec_);
        return c.since + std::chrono::seconds(requestTimeout_);
    }

    // Reads until the head is whole (blocking; ServeConnection's way): status 0 when the client
    // went away or the deadline passed.
    HeadCheck ReadHead(Connection& c) {
        for (;;) {
            const HeadCheck check = ScanHead(c.buffer);
            if (check.status != 0) return check;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  HeadDeadline(c) - Clock::now())
                                  .count();
            pollfd p[2] = {{c.sock, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (left <= 0 || ::poll(p, 2, int(left)) <= 0 || p[1].revents) return {};
            if (!ReadSome(c)) return {};
        }
    }

    static bool ReadSome(Connection& c) {
        char chunk[16384];
        const size_t room = kMaxHeadBytes + 1 - std::min(c.buffer.size(), kMaxHeadBytes);
        const ssize_t n = ::recv(c.sock, chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0) return false;
        c.buffer.append(chunk, size_t(n));
        return true;
    }

    // One request on a connection whose head is whole; true when the connection stays open.
    bool ServeRequest(Connection& c) {
        DeadlineStream stream(c.sock, int(read_timeout_sec_ > 0 ? read_timeout_sec_ : 1), stopFd_,
                              std::move(c.buffer));
        stream.StartRequest(c.since + std::chrono::seconds(requestTimeout_));
        t_closeAfterReply = false;
        bool closed = false;
        ++c.served;
        const bool ok = process_request(stream, c.served >= keep_alive_max_count_, closed, nullptr);
        c.buffer = stream.TakeBuffered();
        c.since = Clock::now();
        if (t_closeAfterReply) {
            c.unreadBody = true;
            return false;
        }
        return ok && !closed && !stopping_;
    }

    void Start() {
        std::lock_guard lock(mutex_);
        if (running_) return;
        running_ = true;
        stopping_ = false;
        reader_ = std::thread([this] { ReaderLoop(); });
        for (int i = 0; i < kWorkers; ++i)
            workers_.emplace_back([this] { WorkerLoop(); });
    }

    void Shutdown() {
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            stopping_ = true;
        }
        const uint64_t one = 1;
        (void)::write(stopFd_, &one, sizeof one);
        (void)::write(wakeFd_, &one, sizeof one);
        workAvailable_.notify_all();
        if (reader_.joinable()) reader_.join();
        for (auto& w : workers_)
            w.join();
        workers_.clear();
        std::lock_guard lock(mutex_);
        for (Connection& c : incoming_)
            ::close(c.sock);
        for (Connection& c : ready_)
            ::close(c.sock);
        incoming_.clear();
        ready_.clear();
        clients_.clear();
        open_ = 0;
        running_ = false;
        uint64_t drained;
        (void)::read(stopFd_, &drained, sizeof drained);
    }

    void ToReader(Connection c) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                --open_;
                ::close(c.sock);
                return;
            }
            incoming_.push_back(std::move(c));
        }
        const uint64_t one = 1;
        (void)::write(wakeFd_, &one, sizeof one);
    }

    // The thread that reads request heads: it waits on every connection between requests.
    void ReaderLoop() {
        std::vector<Connection> waiting;
        std::vector<pollfd> fds;
        std::vector<Connection> fresh;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                fresh.swap(incoming_);
            }
            // A connection back from a worker may hold a pipelined request already.
            for (Connection& c : fresh) {
                waiting.push_back(std::move(c));
                if (!waiting.back().buffer.empty()) Examine(waiting, waiting.size() - 1);
            }
            fresh.clear();
            for (int over = Overflow(); over > 0 && !waiting.empty(); --over) {
                size_t oldest = 0;
                for (size_t i = 1; i < waiting.size(); ++i)
                    if (waiting[i].since < waiting[oldest].since) oldest = i;
                Drop(waiting, oldest);
            }
            fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
            auto next = Clock::now() + std::chrono::seconds(3600);
            for (const Connection& c : waiting) {
                fds.push_back(pollfd{c.sock, POLLIN, 0});
                next = std::min(next, c.draining ? c.since : HeadDeadline(c));
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            const int r = ::poll(fds.data(), nfds_t(fds.size()),
                                 int(std::clamp<int64_t>(wait + 1, 0, 60000)));
            if (r < 0 && errno != EINTR) break;
            uint64_t drained;
            (void)::read(wakeFd_, &drained, sizeof drained);
            const auto now = Clock::now();
            // From the back, so that removing one leaves the others' indices alone.
            for (size_t i = waiting.size(); i-- > 0;) {
                Connection& c = waiting[i];
                const short ev = fds[i + 1].revents;
                if (c.draining) {
                    char sink[16384];
                    if ((ev && ::recv(c.sock, sink, sizeof sink, MSG_DONTWAIT) == 0) ||
                        now >= c.since)
                        Drop(waiting, i);
                    continue;
                }
                if (ev) {
                    if (!ReadSome(c)) {
                        Drop(waiting, i);
                        continue;
                    }
                    if (Examine(waiting, i)) continue;
                }
                if (now >= HeadDeadline(waiting[i])) Drop(waiting, i);
            }
        }
        for (Connection& c : waiting)
            ::close(c.sock);
    }

    // Looks at waiting[i]'s head: a whole one goes to the workers, a bad one is answered and
    // drained. True when waiting[i] left the list or changed state.
    bool Examine(std::vector<Connection>& waiting, size_t i) {
        Connection& c = waiting[i];
        const HeadCheck check = ScanHead(c.buffer);
        if (check.status == 0) return false;
        if (check.status != 200) {
            SendNow(c.sock, ErrorReply(check.status, check.reason));
            ::shutdown(c.sock, SHUT_WR);
            c.draining = true;
            c.buffer.clear();
            c.since = Clock::now() + std::chrono::seconds(2);
            return true;
        }
        c.body = check.body;
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(c));
        }
        workAvailable_.notify_one();
        waiting[i] = std::move(waiting.back());
        waiting.pop_back();
        return true;
    }

    void Drop(std::vector<Connection>& waiting, size_t i) {
        Leave(waiting[i].ip);
        ::shutdown(waiting[i].sock, SHUT_RDWR);
        ::close(waiting[i].sock);
        waiting[i] = std::move(waiting.back());
        waiting.pop_back();
    }

    void WorkerLoop() {
        for (;;) {
            Connection c;
            {
                std::unique_lock lock(mutex_);
                auto eligible = ready_.end();
                workAvailable_.wait(lock, [&] {
                    if (stopping_) return true;
                    eligible = std::find_if(ready_.begin(), ready_.end(), [&](const auto& r) {
                        if (r.body && bodyBusy_ >= kWorkersForBodies) return false;
                        const auto it = busy_.find(r.ip);
                        return it == busy_.end() || it->second < kWorkersPerClient;
                    });
                    return eligible != ready_.end();
                });
                if (stopping_) return;
                c = std::move(*eligible);
                ready_.erase(eligible);
                ++busy_[c.ip];
                bodyBusy_ += c.body;
            }
            const bool withBody = c.body;
            const bool keep = ServeRequest(c);
            {
                std::lock_guard lock(mutex_);
                if (--busy_[c.ip] <= 0) busy_.erase(c.ip);
                bodyBusy_ -= withBody;
            }
            workAvailable_.notify_all();
            if (keep) {
                ToReader(std::move(c));
            } else {
                CloseSocket(c.sock, c.unreadBody);
                Leave(c.ip);
            }
        }
    }

    // All connections are capped at --max-connections, but a full server would refuse everyone
    // while slow clients from enough addresses held it. A new connection is taken up to kWorkers
    // beyond the cap instead, and the reader closes the connections that have waited longest for
    // their head (or idled longest) until the cap holds again: slow clients make room for new
    // ones, whose heads arrive at once.
    bool Admit(const std::string& ip) {
        std::lock_guard lock(mutex_);
        if (open_ >= maxConnections_ + kWorkers) return false;
        int& open = clients_[ip];
        if (open >= maxPerClient_) return false;
        ++open;
        ++open_;
        return true;
    }
    int Overflow() {
        std::lock_guard lock(mutex_);
        return open_ - maxConnections_;
    }
    void Leave(const std::string& ip) {
        std::lock_guard lock(mutex_);
        --open_;
        auto it = clients_.find(ip);
        if (it != clients_.end() && --it->second <= 0) clients_.erase(it);
    }

    int requestTimeout_;
    int maxPerClient_;
    int maxConnections_;
    int stopFd_ = -1;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    bool running_ = false;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    std::vector<std::thread> workers_;
    std::vector<Connection> incoming_;
    std::deque<Connection> ready_;
    std::map<std::string, int> busy_;
    int bodyBusy_ = 0;  // workers on a request with a body
    std::map<std::string, int> clients_;
    int open_ = 0;
};

// The mode new files get: 0644 less the umask. Read once, before any worker thread runs, since
// reading the umask means setting it.
mode_t CreationMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0644 & ~mask;
}

// A stored number's file name, "<n>.jpg" or "<n>.json"; n from 1 to 15 digits.
bool IsStoredName(const std::string& name, long* id = nullptr) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 15) return false;
    const std::string stem = name.substr(0, dot), ext = name.substr(dot);
    if (stem.find_first_not_of("0123456789") != std::string::npos) return false;
    if (ext != ".jpg" && ext != ".json") return false;
    if (id) *id = std::stol(stem);
    return true;
}

}  // namespace

struct RegistrationServer::Impl {
    ServerOptions options;
    HttpServer http;
    std::string expectedAuthorization;
    int rootFd = -1;
    int storeFd = -1;
    // The store's real location where it lies inside the served folder (asked for by --store):
    // its stored files are then served, with a login set only to those who send it.
    std::string servedStore;
    // The password file, which the download program never serves even where it lies below root.
    bool havePasswordFile = false;
    dev_t passwordDevice = 0;
    ino_t passwordInode = 0;
    mode_t createMode = CreationMode();

    // Under storeMutex: the next number, what the store holds, and the upload bytes being
    // received (reserved against both the in-flight cap and the quota).
    std::mutex storeMutex;
    long nextId = 1;
    uint64_t storedBytes = 0;
    uint64_t storedFiles = 0;
    uint64_t inFlightBytes = 0;

    explicit Impl(ServerOptions o)
        : options(std::move(o)),
          http(options.requestTimeoutSeconds, options.maxClientConnections,
               options.maxConnections) {
        if (!options.user.empty())
            expectedAuthorization = Base64(options.user + ":" + options.password);
        rootFd = ::open(options.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        storeFd = ::open(options.store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (!options.passwordFile.empty() && ::stat(options.passwordFile.c_str(), &st) == 0) {
            havePasswordFile = true;
            passwordDevice = st.st_dev;
            passwordInode = st.st_ino;
        }
        std::error_code ec;
        const fs::path realRoot = fs::canonical(options.root, ec);
        const fs::path realStore = fs::canonical(options.store, ec);
        if (!realRoot.empty() && !realStore.empty()) {
            const std::string rootText =
                realRoot.string() + (realRoot.string().back() == '/' ? "" : "/");
            if (realStore == realRoot || realStore.string().rfind(rootText, 0) == 0)
                servedStore = realStore.string();
        }
        // Continue after the highest number already stored, and count what is there.
        for (const auto& entry : fs::directory_iterator(options.store, ec)) {
            long id = 0;
            if (!IsStoredName(entry.path().filename().string(), &id)) continue;
            nextId = std::max(nextId, id + 1);
            std::error_code sizeError;
            const auto size = entry.file_size(sizeError);
            storedBytes += sizeError ? 0 : size;
            ++storedFiles;
        }
        http.set_payload_max_length(options.maxBodyBytes);
        http.set_read_timeout(30);
        http.set_write_timeout(30);
        if (!options.quiet)
            http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
                // Each line begins with the time in UTC (ISO 8601, to the second).
                char when[32] = "";
                const std::time_t now = std::time(nullptr);
                std::tm utc{};
                if (gmtime_r(&now, &utc))
                    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
                std::fprintf(stderr, "%s %s %s %s %d\n", when, ForLog(req.remote_addr).c_str(),
                             ForLog(req.method).c_str(), ForLog(req.path).c_str(), res.status);
            });
        // A client that waits for "100 Continue" learns of a refused login before it sends the
        // body.
        http.set_expect_100_continue_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                if (req.path == options.uploadPath && !Authorized(req)) {
                    t_closeAfterReply = true;
                    Unauthorized(res);
                    return 401;
                }
                return 100;
            });
        // httplib would run its own multipart parser over a form body before our handler sees a
        // byte; the upload program parses the raw body itself, so the form's type moves to
        // kFormTypeHeader before routing. The request object is httplib's own non-const local,
        // handed to this hook as const. A body anywhere else is refused unread: httplib would
        // hold it whole in memory (or, for a GET, read it as the next request).
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            const bool upload = req.method == "POST" && req.path == options.uploadPath;
            const bool body =
                req.has_header("Transfer-Encoding") ||
                (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
            if (body && !upload) {
                t_closeAfterReply = true;
                Plain(res, 413, "this program takes no request body");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (upload && req.has_header("Content-Type")) {
                auto& writable = const_cast<httplib::Request&>(req);
                const std::string type = writable.get_header_value("Content-Type");
                writable.headers.erase("Content-Type");
                writable.headers.emplace(kFormTypeHeader, type);
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http.Get(
            RegexLiteral(options.downloadPath),
            [this](const httplib::Request& req, httplib::Response& res) { Download(req, res); });
        http.Post(RegexLiteral(options.uploadPath),
                  [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { Upload(req, res, reader); });
        // After the programs, so that their paths win.
        if (!options.web.empty())
            http.Get(R"(/([A-Za-z0-9._-]*))",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         ServeWebFile(options.web, req.matches[1].str(), res);
                     });
    }

    ~Impl() {
        if (rootFd >= 0) ::close(rootFd);
        if (storeFd >= 0) ::close(storeFd);
    }

    static void Plain(httplib::Response& res, int status, const std::string& text) {
        res.status = status;
        res.set_content(text + "\n", "text/plain; charset=utf-8");
    }
    static void Unauthorized(httplib::Response& res) {
        res.set_header("WWW-Authenticate", "Basic realm=\"Kestrova\"");
        Plain(res, 401, "authentication required");
    }

    void Download(const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("download_file")) return Plain(res, 400, "download_file is missing");
        std::string path;
        PhotoLookup found = ResolvePhoto(options.root, req.get_param_value("download_file"), path);
        // A stored face or record, where the store is served: with a login set, only with it.
        if (found == PhotoLookup::kFound && !servedStore.empty() && !Authorized(req)) {
            std::error_code ec;
            const fs::path real = fs::canonical(options.root, ec) / path;
            if (real.parent_path().string() == servedStore &&
                IsStoredName(real.filename().string()))
                return Unauthorized(res);
        }
        // Opened beneath the root's descriptor, following no link: whatever changed since the
        // check cannot lead out. Streamed from the descriptor, so a large photo costs no memory
        // and a file replaced meanwhile is still served whole as it was.
        int fd = -1;
        if (found == PhotoLookup::kFound) found = OpenPhoto(rootFd, path, fd);
        struct stat st {};
        if (found == PhotoLookup::kFound && ::fstat(fd, &st) != 0) {
            ::close(fd);
            return Plain(res, 500, "the photo cannot be read");
        }
        if (found == PhotoLookup::kFound && havePasswordFile && st.st_dev == passwordDevice &&
            st.st_ino == passwordInode) {
            ::close(fd);
            found = PhotoLookup::kMissing;
        }
        switch (found) {
            case PhotoLookup::kFound:
                break;
            case PhotoLookup::kBadName:
                return Plain(res, 400, "download_file is not a plain name below the folder");
            case PhotoLookup::kOutside:
                return Plain(res, 403, "download_file leads outside the folder");
            case PhotoLookup::kMissing:
                return Plain(res, 404, "no such photo");
        }
        const std::string ext = fs::path(path).extension().string();
        const char* type = ext == ".jpg" || ext == ".jpeg" || ext == ".JPG"
                               ? "image/jpeg"
                               : "application/octet-stream";
        res.set_content_provider(
            size_t(st.st_size), type,
            [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                char chunk[65536];
                const ssize_t n = ::pread(fd, chunk, std::min(length, sizeof chunk), off_t(offset));
                if (n <= 0) return false;  // the file shrank: end the reply short
                return sink.write(chunk, size_t(n));
            },
            [fd](bool) { ::close(fd); });
    }

    bool Authorized(const httplib::Request& req) const {
        if (expectedAuthorization.empty()) return true;
        const std::string header = req.get_header_value("Authorization");
        if (header.size() < 6 || strncasecmp(header.c_str(), "Basic ", 6) != 0) return false;
        std::string token = header.substr(6);
        while (!token.empty() && token.front() == ' ')
            token.erase(0, 1);
        return SameSecret(token, expectedAuthorization);
    }

    // Reserves n more upload bytes: 0, or the status that refuses them (503 past the in-flight
    // cap, 507 past the store quota).
    int Reserve(uint64_t n) {
        std::lock_guard lock(storeMutex);
        if (inFlightBytes + n > options.maxInFlightBytes) return 503;
        if (storedBytes + inFlightBytes + n > options.storeQuotaBytes) return 507;
        inFlightBytes += n;
        return 0;
    }
    void Release(uint64_t n) {
        std::lock_guard lock(storeMutex);
        inFlightBytes -= n;
    }

    // The body streams through the form reader: the file part into an unnamed file in the store,
    // the other parts (the record keys, at most kMaxFieldBytes) into memory. A body is never held
    // whole, and its bytes are reserved before they are read.
    void Upload(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
        static constexpr size_t kMaxFieldBytes = 64 * 1024;
        // The login is in the headers: checked before a byte of the body is read.
        if (!Authorized(req)) {
            t_closeAfterReply = true;
            return Unauthorized(res);
        }
        const bool chunked = req.has_header("Transfer-Encoding");
        const uint64_t announced =
            chunked ? 0
                    : std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        if (announced > options.maxBodyBytes) {
            t_closeAfterReply = true;
            return Plain(res, 413, "request body too large");
        }
        const std::string boundary = MultipartBoundary(req.get_header_value(kFormTypeHeader));
        if (boundary.empty()) {
            t_closeAfterReply = true;
            return Plain(res, 400, "not a multipart/form-data request");
        }
        {
            std::lock_guard lock(storeMutex);
            if (storedFiles + 2 > options.storeMaxFiles) {
                t_closeAfterReply = true;
                return Plain(res, 507, "the store is full");
            }
        }
        uint64_t reserved = 0;
        if (int refused = Reserve(announced)) {
            t_closeAfterReply = true;
            return Plain(
                res, refused,
                refused == 503 ? "too many uploads at once: try again" : "the store is full");
        }
        reserved = announced;
        struct Unreserve {
            Impl& impl;
            uint64_t& n;
            ~Unreserve() { impl.Release(n); }
        } unreserve{*this, reserved};

        int file = ::openat(storeFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
        std::string partialName;
        if (file < 0) {
            // No unnamed files on this file system: a hidden name, removed on failure.
            for (int attempt = 0; file < 0 && attempt < 100; ++attempt) {
                partialName = ".upload-" + std::to_string(::getpid()) + "-" +
                              std::to_string(partialCounter_.fetch_add(1));
                file = ::openat(storeFd, partialName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
                if (file < 0 && errno != EEXIST) break;
            }
            if (file < 0) return Plain(res, 500, "the upload cannot be stored");
        }
        struct FileGuard {
            int storeFd, fd;
            std::string name;
            bool keep = false;
            ~FileGuard() {
                ::close(fd);
                if (!keep && !name.empty()) ::unlinkat(storeFd, name.c_str(), 0);
            }
        } guard{storeFd, file, partialName};

        int stopStatus = 0;
        const char* stopReason = "";
        bool inFile = false, haveFile = false, fileDecided = false, fileHasName = false;
        std::string filename;
        uint64_t fileSize = 0;
        size_t fieldBytes = 0;
        std::vector<std::pair<std::string, std::string>> fields;
        MultipartReader form(
            boundary,
            [&](const FormPart& part) {
                // The first part named upload_file is the file, as FindFormPart would pick.
                inFile = !fileDecided && part.name == "upload_file";
                if (inFile) {
                    fileDecided = true;
                    fileHasName = part.hasFilename;
                    filename = part.filename;
                    haveFile = true;
                    return true;
                }
                fieldBytes += part.name.size();
                fields.emplace_back(part.name, std::string());
                if (fieldBytes > kMaxFieldBytes) {
                    stopStatus = 413;
                    stopReason = "the record keys are too large";
                    return false;
                }
                return true;
            },
            [&](std::string_view bytes) {
                if (inFile) {
                    fileSize += bytes.size();
                    if (WriteAll(file, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size()))
                        return true;
                    stopStatus = 500;
                    stopReason = "the upload cannot be stored";
                    return false;
                }
                fieldBytes += bytes.size();
                if (fieldBytes > kMaxFieldBytes) {
                    stopStatus = 413;
                    stopReason = "the record keys are too large";
                    return false;
                }
                fields.back().second.append(bytes);
                return true;
            },
            [&] {
                inFile = false;
                return true;
            });
        uint64_t received = 0;
        const bool complete = reader([&](const char* data, size_t length) {
            received += length;
            if (received > options.maxBodyBytes) {
                stopStatus = 413;
                stopReason = "request body too large";
                return false;
            }
            if (received > reserved) {
                // A chunked body announces nothing: it is reserved as it arrives.
                const uint64_t more = std::max<uint64_t>(received - reserved, 64 * 1024);
                if (int refused = Reserve(more)) {
                    stopStatus = refused;
                    stopReason = refused == 503 ? "too many uploads at once: try again"
                                                : "the store is full";
                    return false;
                }
                reserved += more;
            }
            return form.Feed(std::string_view(data, length)) || form.failed();
        });
        if (stopStatus != 0) {
            t_closeAfterReply = true;
            return Plain(res, stopStatus, stopReason);
        }
        if (!complete) return Plain(res, 400, "the request body did not arrive whole");
        if (!form.Finish()) return Plain(res, 400, "bad form: " + form.error());
        if (!haveFile || !fileHasName) return Plain(res, 400, "the form has no upload_file");

        std::string json = "{\n  \"filename\": " + JsonString(filename) +
                           ",\n  \"size\": " + std::to_string(fileSize) + ",\n  \"fields\": {";
        bool first = true;
        for (const auto& [name, value] : fields) {
            json += first ? "\n    " : ",\n    ";
            json += JsonString(name) + ": " + JsonString(value);
            first = false;
        }
        json += first ? "}\n}\n" : "\n  }\n}\n";

        std::string stored;
        if (!Store(guard, fileSize, json, stored))
            return Plain(res, 500, "the upload cannot be stored");
        res.status = 200;
        res.set_content("{\"stored\": " + JsonString(stored) + "}\n", "application/json");
    }

    // Gives the written file its number, <n>.jpg (never replacing one), then writes <n>.json.
    template <class Guard>
    bool Store(Guard& guard, uint64_t fileSize, const std::string& json, std::string& stored) {
        if (::fsync(guard.fd) != 0) return false;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            long id;
            {
                std::lock_guard lock(storeMutex);
                id = nextId++;
            }
            const std::string jpg = std::to_string(id) + ".jpg";
            int linked;
            if (guard.name.empty()) {
                const std::string self = "/proc/self/fd/" + std::to_string(guard.fd);
                linked = ::linkat(AT_FDCWD, self.c_str(), storeFd, jpg.c_str(), AT_SYMLINK_FOLLOW);
            } else {
                linked = ::linkat(storeFd, guard.name.c_str(), storeFd, jpg.c_str(), 0);
            }
            if (linked != 0 && errno == EEXIST) continue;
            if (linked != 0) return false;
            const std::string meta = std::to_string(id) + ".json";
            const bool ok = WriteRecord(meta, json);
            if (!ok) {
                ::unlinkat(storeFd, jpg.c_str(), 0);
                return false;
            }
            {
                std::lock_guard lock(storeMutex);
                storedBytes += fileSize + json.size();
                storedFiles += 2;
            }
            stored = jpg;
            return true;
        }
        return false;
    }

    // The record, written beside a temporary name and renamed over <n>.json.
    bool WriteRecord(const std::string& name, const std::string& json) {
        const std::string temp = "." + name + "." + std::to_string(partialCounter_.fetch_add(1));
        const int fd = ::openat(storeFd, temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd < 0) return false;
        bool ok = WriteAll(fd, reinterpret_cast<const uint8_t*>(json.data()), json.size());
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::renameat(storeFd, temp.c_str(), storeFd, name.c_str()) == 0;
        if (!ok) ::unlinkat(storeFd, temp.c_str(), 0);
        return ok;
    }

    std::atomic<uint64_t> partialCounter_{0};
};

RegistrationServer::RegistrationServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
RegistrationServer::~RegistrationServer() = default;

int RegistrationServer::Bind(std::string& error) {
    error.clear();
    if (impl_->rootFd < 0 || impl_->storeFd < 0) {
        error = impl_->rootFd < 0 ? "the root folder cannot be opened"
                                  : "the store folder cannot be opened";
        return -1;
    }
    errno = 0;
    const int port =
        impl_->options.port == 0
            ? impl_->http.bind_to_any_port(impl_->options.host.c_str())
            : (impl_->http.bind_to_port(impl_->options.host.c_str(), impl_->options.port)
                   ? impl_->options.port
                   : -1);
    if (port < 0)
        error = errno ? std::strerror(errno) : "the address cannot be used";
    else
        impl_->http.RaiseBacklog();
    return port;
}

void RegistrationServer::ServeConnection(int sock) {
    impl_->http.ServeConnection(sock);
}

bool RegistrationServer::Run() {
    return impl_->http.listen_after_bind();
}
void RegistrationServer::Stop() {
    impl_->http.stop();
}

}  // namespace kestrova::server
