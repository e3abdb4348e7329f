#include "transfer/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/FileSafety.h"

namespace kestrova {

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    Fd fd(OpenRegularFile(path));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    out.reserve(size_t(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear();
            return false;
        }
        if (n == 0) return true;
        out.insert(out.end(), chunk, chunk + n);
    }
}

int CreatePrivateFile(const std::string& folder, const std::string& prefix,
                      const std::string& suffix, std::string& path) {
    std::string tmpl = folder;
    if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
    tmpl += prefix + "XXXXXX" + suffix;
    // mkostemps opens with O_CREAT | O_EXCL and mode 0600.
    int fd = ::mkostemps(tmpl.data(), int(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        path.clear();
        return -1;
    }
    path = tmpl;
    return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& path, std::span<const uint8_t> content, mode_t mode) {
    return WriteFileSafely(path, content, {.mode = mode, .applyUmask = false, .keepMode = false});
}

bool CopyIntoDescriptor(const std::string& from, int to) {
    Fd in(OpenRegularFile(from));
    if (in.get() < 0) return false;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(to, chunk, size_t(n))) return false;
    }
}

bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* why) {
    // Only a regular file (or a link, which is replaced itself) gives way: renaming over a
    // device, a folder or a pipe would destroy it instead of writing through it. A delivered file
    // is an ordinary document of the user: a replaced file keeps its permissions, a new one gets
    // the usual 0644.
    SafeFileWriter writer;
    const bool ok = writer.Open(to, {.mode = 0644, .applyUmask = false}) &&
                    CopyIntoDescriptor(from, writer.fd()) && writer.Commit();
    if (!ok && why) *why = writer.error().empty() ? to + ": cannot write the copy" : writer.error();
    return ok;
}

}  // namespace kestrova
