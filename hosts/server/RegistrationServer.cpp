// Handlers of the reference server. Uploads are read whole (bounded by --max-body), parsed with
// the form parser of the transfer layer and stored under numbers the server picks, never under a
// name the client sends. Numbers come from one counter under a lock; files are created
// exclusively, so concurrent uploads and a second server on the same folder never overwrite.
// Connections run on our own loop over httplib's request parser: each request has a deadline,
// and one client address holds a bounded number of connections, so slow clients cannot take
// every worker.
#include "hosts/server/RegistrationServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>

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

// A connection's socket for httplib's parser, with the deadline of the request under way: every
// wait ends at the I/O timeout or at the deadline, whichever comes first.
class DeadlineStream final : public httplib::Stream {
  public:
    DeadlineStream(int sock, int ioTimeoutSeconds)
        : sock_(sock), ioTimeoutMs_(int64_t(ioTimeoutSeconds) * 1000) {}
    void StartRequest(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

    bool is_readable() const override { return Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }
    ssize_t read(char* ptr, size_t size) override {
        if (!Wait(POLLIN)) return -1;
        ssize_t n;
        do {
            n = ::recv(sock_, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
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
        Address(true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(false, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    bool Wait(short events) const {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline_ - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            pollfd p{sock_, events, 0};
            const int r = ::poll(&p, 1, int(std::min<int64_t>(left, ioTimeoutMs_)));
            if (r < 0 && errno == EINTR) continue;
            return r > 0;
        }
    }
    void Address(bool peer, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        auto* sa = reinterpret_cast<sockaddr*>(&a);
        ip.clear();
        port = -1;
        if ((peer ? ::getpeername(sock_, sa, &len) : ::getsockname(sock_, sa, &len)) != 0) return;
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

    int sock_;
    int64_t ioTimeoutMs_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now();
};

// httplib's server with our connection loop in place of its own.
class HttpServer final : public httplib::Server {
  public:
    HttpServer(int requestTimeoutSeconds, int maxClientConnections)
        : requestTimeout_(requestTimeoutSeconds), maxPerClient_(maxClientConnections) {
        // Enough workers that the clients below their cap never wait for one another's.
        new_task_queue = [] { return new httplib::ThreadPool(64); };
        // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which lets a second
        // server bind the same port and take half of its requests.
        set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }

  private:
    // One connection: up to the keep-alive count of requests, each within the deadline.
    bool process_and_close_socket(socket_t sock) override {
        DeadlineStream stream(sock, int(read_timeout_sec_ > 0 ? read_timeout_sec_ : 1));
        std::string ip;
        int port = 0;
        stream.get_remote_ip_and_port(ip, port);
        if (!Admit(ip)) {
            static constexpr char kBusy[] =
                "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                "Content-Type: text/plain\r\nContent-Length: 38\r\n\r\n"
                "too many connections from this client\n";
            stream.StartRequest(std::chrono::steady_clock::now() + std::chrono::seconds(1));
            stream.write(kBusy, sizeof kBusy - 1);
            Close(sock, false);
            return true;
        }
        bool unreadBody = false;
        for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
            if (left != keep_alive_max_count_) {
                pollfd p{sock, POLLIN, 0};
                if (::poll(&p, 1, int(keep_alive_timeout_sec_ * 1000)) <= 0) break;
            }
            stream.StartRequest(std::chrono::steady_clock::now() +
                                std::chrono::seconds(requestTimeout_));
            t_closeAfterReply = false;
            bool closed = false;
            const bool ok = process_request(stream, left == 1, closed, nullptr);
            if (t_closeAfterReply) {
                unreadBody = true;
                break;
            }
            if (!ok || closed) break;
        }
        Leave(ip);
        Close(sock, unreadBody);
        return true;
    }

    bool Admit(const std::string& ip) {
        std::lock_guard lock(clientsMutex_);
        int& open = clients_[ip];
        if (open >= maxPerClient_) {
            if (open == 0) clients_.erase(ip);
            return false;
        }
        ++open;
        return true;
    }
    void Leave(const std::string& ip) {
        std::lock_guard lock(clientsMutex_);
        auto it = clients_.find(ip);
        if (it != clients_.end() && --it->second <= 0) clients_.erase(it);
    }

    // With a request body left unread, closing at once would reset the connection and the
    // client could lose the reply: the sending side is shut first and what still arrives is
    // read and dropped for a moment.
    static void Close(int sock, bool unreadBody) {
        if (unreadBody) {
            ::shutdown(sock, SHUT_WR);
            char sink[16384];
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count();
                pollfd p{sock, POLLIN, 0};
                if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
                if (::recv(sock, sink, sizeof sink, 0) <= 0) break;
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

    int requestTimeout_;
    int maxPerClient_;
    std::mutex clientsMutex_;
    std::map<std::string, int> clients_;
};

// The mode new files get: 0644 less the umask. Read once, before any worker thread runs, since
// reading the umask means setting it.
mode_t CreationMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0644 & ~mask;
}

}  // namespace

struct RegistrationServer::Impl {
    ServerOptions options;
    HttpServer http;
    std::mutex storeMutex;
    long nextId = 1;
    std::string expectedAuthorization;
    int rootFd = -1;
    // The password file, which the download program never serves even where it lies below root.
    bool havePasswordFile = false;
    dev_t passwordDevice = 0;
    ino_t passwordInode = 0;
    mode_t createMode = CreationMode();

    explicit Impl(ServerOptions o)
        : options(std::move(o)), http(options.requestTimeoutSeconds, options.maxClientConnections) {
        if (!options.user.empty())
            expectedAuthorization = Base64(options.user + ":" + options.password);
        rootFd = ::open(options.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (!options.passwordFile.empty() && ::stat(options.passwordFile.c_str(), &st) == 0) {
            havePasswordFile = true;
            passwordDevice = st.st_dev;
            passwordInode = st.st_ino;
        }
        // Continue after the highest number already stored.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(options.store, ec)) {
            const std::string stem = entry.path().stem().string();
            if (entry.path().extension() != ".jpg" || stem.empty() ||
                stem.find_first_not_of("0123456789") != std::string::npos || stem.size() > 15)
                continue;
            nextId = std::max(nextId, std::stol(stem) + 1);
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
        // handed to this hook as const.
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            if (req.method == "POST" && req.path == options.uploadPath &&
                req.has_header("Content-Type")) {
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
    }

    ~Impl() {
        if (rootFd >= 0) ::close(rootFd);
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

    void Upload(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
        // The login is in the headers: checked before a byte of the body is read.
        if (!Authorized(req)) {
            t_closeAfterReply = true;
            return Unauthorized(res);
        }
        const std::string announced = req.get_header_value("Content-Length");
        if (!announced.empty() &&
            std::strtoull(announced.c_str(), nullptr, 10) > options.maxBodyBytes) {
            t_closeAfterReply = true;
            return Plain(res, 413, "request body too large");
        }
        std::string body;
        bool overflow = false;
        const bool complete = reader([&](const char* data, size_t length) {
            if (body.size() + length > options.maxBodyBytes) {
                overflow = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (overflow) {
            t_closeAfterReply = true;
            return Plain(res, 413, "request body too large");
        }
        if (!complete) return Plain(res, 400, "the request body did not arrive whole");
        const std::string boundary = MultipartBoundary(req.get_header_value(kFormTypeHeader));
        if (boundary.empty()) return Plain(res, 400, "not a multipart/form-data request");
        std::vector<FormPart> parts;
        std::string error;
        if (!ParseMultipartForm(body, boundary, parts, error))
            return Plain(res, 400, "bad form: " + error);
        const FormPart* file = FindFormPart(parts, "upload_file");
        if (!file || !file->hasFilename) return Plain(res, 400, "the form has no upload_file");

        std::string json = "{\n  \"filename\": " + JsonString(file->filename) +
                           ",\n  \"size\": " + std::to_string(file->content.size()) +
                           ",\n  \"fields\": {";
        bool first = true;
        for (const FormPart& p : parts) {
            if (&p == file) continue;
            json += first ? "\n    " : ",\n    ";
            json += JsonString(p.name) + ": " + JsonString(p.content);
            first = false;
        }
        json += first ? "}\n}\n" : "\n  }\n}\n";

        std::string stored;
        if (!Store(file->content, json, stored))
            return Plain(res, 500, "the upload cannot be stored");
        res.status = 200;
        res.set_content("{\"stored\": " + JsonString(stored) + "}\n", "application/json");
    }

    // Writes <n>.jpg (created exclusively) and then <n>.json; stored names the JPEG.
    bool Store(std::string_view content, const std::string& json, std::string& stored) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            long id;
            {
                std::lock_guard lock(storeMutex);
                id = nextId++;
            }
            const fs::path jpg = fs::path(options.store) / (std::to_string(id) + ".jpg");
            int fd = ::open(jpg.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return false;
            bool ok =
                WriteAll(fd, reinterpret_cast<const uint8_t*>(content.data()), content.size());
            ok = ::close(fd) == 0 && ok;
            const fs::path meta = fs::path(options.store) / (std::to_string(id) + ".json");
            ok = ok &&
                 ReplaceFileAtomically(meta.string(),
                                       {reinterpret_cast<const uint8_t*>(json.data()), json.size()},
                                       createMode);
            if (!ok) {
                ::unlink(jpg.c_str());
                return false;
            }
            stored = jpg.filename().string();
            return true;
        }
        return false;
    }
};

RegistrationServer::RegistrationServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
RegistrationServer::~RegistrationServer() = default;

int RegistrationServer::Bind(std::string& error) {
    error.clear();
    if (impl_->rootFd < 0) {
        error = "the root folder cannot be opened";
        return -1;
    }
    errno = 0;
    const int port =
        impl_->options.port == 0
            ? impl_->http.bind_to_any_port(impl_->options.host.c_str())
            : (impl_->http.bind_to_port(impl_->options.host.c_str(), impl_->options.port)
                   ? impl_->options.port
                   : -1);
    if (port < 0) error = errno ? std::strerror(errno) : "the address cannot be used";
    return port;
}

bool RegistrationServer::Run() {
    return impl_->http.listen_after_bind();
}
void RegistrationServer::Stop() {
    impl_->http.stop();
}

}  // namespace kestrova::server
