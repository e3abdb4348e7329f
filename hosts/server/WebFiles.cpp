/*
 * Answers a request for one file from a single flat folder. The name is checked first, then the
 * file is opened relative to the folder and tested through its descriptor, so the file tested is
 * the one sent. A failure in any of these steps ends in the same 404. On success the open
 * descriptor passes to the response, whose content provider reads the body in pieces and whose
 * releaser closes it.
 */
#include "hosts/server/WebFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstring>

namespace kestrova::server {

namespace {

const char* TypeOf(const std::string& name) {
    static const struct {
        const char* ext;
        const char* type;
    } kTypes[] = {{".html", "text/html; charset=utf-8"},
                  {".js", "text/javascript; charset=utf-8"},
                  {".wasm", "application/wasm"},
                  {".css", "text/css; charset=utf-8"},
                  {".json", "application/json"},
                  {".png", "image/png"},
                  {".jpg", "image/jpeg"},
                  {".svg", "image/svg+xml"}};
    for (const auto& t : kTypes) {
        const size_t n = std::strlen(t.ext);
        // The name must be longer than the extension. Case counts: "a.PNG" falls through to the
        // octet-stream type.
        if (name.size() > n && name.compare(name.size() - n, n, t.ext) == 0) return t.type;
    }
    return "application/octet-stream";
}

bool PlainName(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

}  // namespace

void ServeWebFile(const std::string& dir, const std::string& requested, httplib::Response& res) {
    const std::string name = requested.empty() ? "index.html" : requested;
    int fd = -1;
    if (PlainName(name)) {
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO without a writer
            // from blocking the open.
            fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            ::close(dirFd);
        }
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        res.status = 404;
        res.set_content("no such file\n", "text/plain; charset=utf-8");
        return;
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    res.set_content_provider(
        size_t(st.st_size), TypeOf(name),
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            char chunk[65536];
            // pread takes the offset from the caller, so no file position is kept between calls. A
            // file that shrank since fstat can give 0 here, which ends the transfer.
            const ssize_t n = ::pread(fd, chunk, std::min(length, sizeof chunk), off_t(offset));
            if (n <= 0) return false;
            return sink.write(chunk, size_t(n));
        },
        [fd](bool) { ::close(fd); });
}

}  // namespace kestrova::server
