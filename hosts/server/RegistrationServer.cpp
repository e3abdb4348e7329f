// Handlers of the reference server. Uploads are read whole (bounded by --max-body), parsed with
// the form parser of the transfer layer and stored under numbers the server picks, never under a
// name the client sends. Numbers come from one counter under a lock; files are created
// exclusively, so concurrent uploads and a second server on the same folder never overwrite.
#include "hosts/server/RegistrationServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

PhotoLookup ResolvePhoto(const std::string& root, const std::string& name, std::string& path) {
    path.clear();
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
    if (!fs::is_regular_file(real, ec)) return PhotoLookup::kMissing;
    path = real.string();
    return PhotoLookup::kFound;
}

struct RegistrationServer::Impl {
    ServerOptions options;
    httplib::Server http;
    std::mutex storeMutex;
    long nextId = 1;
    std::string expectedAuthorization;

    explicit Impl(ServerOptions o) : options(std::move(o)) {
        if (!options.user.empty())
            expectedAuthorization = Base64(options.user + ":" + options.password);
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
                std::fprintf(stderr, "%s %s %s %d\n", req.remote_addr.c_str(), req.method.c_str(),
                             req.path.c_str(), res.status);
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

    static void Plain(httplib::Response& res, int status, const std::string& text) {
        res.status = status;
        res.set_content(text + "\n", "text/plain; charset=utf-8");
    }

    void Download(const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("download_file")) return Plain(res, 400, "download_file is missing");
        std::string path;
        switch (ResolvePhoto(options.root, req.get_param_value("download_file"), path)) {
            case PhotoLookup::kFound:
                break;
            case PhotoLookup::kBadName:
                return Plain(res, 400, "download_file is not a plain name below the folder");
            case PhotoLookup::kOutside:
                return Plain(res, 403, "download_file leads outside the folder");
            case PhotoLookup::kMissing:
                return Plain(res, 404, "no such photo");
        }
        // Streamed from an open descriptor, so a large photo costs no memory and a file replaced
        // meanwhile is still served whole as it was.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0) ::close(fd);
            return Plain(res, 500, "the photo cannot be read");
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
        const std::string announced = req.get_header_value("Content-Length");
        if (!announced.empty() &&
            std::strtoull(announced.c_str(), nullptr, 10) > options.maxBodyBytes)
            return Plain(res, 413, "request body too large");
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
        if (overflow) return Plain(res, 413, "request body too large");
        if (!complete) return Plain(res, 400, "the request body did not arrive whole");
        if (!Authorized(req)) {
            res.set_header("WWW-Authenticate", "Basic realm=\"Kestrova\"");
            return Plain(res, 401, "authentication required");
        }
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
            int fd = ::open(jpg.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return false;
            bool ok =
                WriteAll(fd, reinterpret_cast<const uint8_t*>(content.data()), content.size());
            ok = ::close(fd) == 0 && ok;
            const fs::path meta = fs::path(options.store) / (std::to_string(id) + ".json");
            ok = ok && ReplaceFileAtomically(
                           meta.string(),
                           {reinterpret_cast<const uint8_t*>(json.data()), json.size()}, 0644);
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

int RegistrationServer::Bind() {
    if (impl_->options.port == 0) return impl_->http.bind_to_any_port(impl_->options.host.c_str());
    return impl_->http.bind_to_port(impl_->options.host.c_str(), impl_->options.port)
               ? impl_->options.port
               : -1;
}

bool RegistrationServer::Run() {
    return impl_->http.listen_after_bind();
}
void RegistrationServer::Stop() {
    impl_->http.stop();
}

}  // namespace kestrova::server
