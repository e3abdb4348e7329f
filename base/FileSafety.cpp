// The temporary file is opened relative to a descriptor of the destination's folder, so the
// folder cannot be swapped for another between creating the file and renaming it, and with
// O_CREAT | O_EXCL | O_NOFOLLOW, so a name planted in advance (a link, a FIFO, a file) is never
// opened: another random name is tried instead.
#include "base/FileSafety.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace kestrova {

namespace {

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    // Moved in from temporaries: `folder = "."` draws GCC 12's false -Wrestrict once inlined.
    if (slash == std::string::npos) {
        folder = std::string(1, '.');
        name = path;
    } else {
        folder = slash == 0 ? std::string(1, '/') : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// Whether st (from lstat) may be replaced under rule; the reason when not.
bool Replaceable(const struct stat& st, ExistingFile rule, const std::string& path,
                 std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = path + ": " + reason;
        return false;
    };
    if (rule == ExistingFile::kNone) return refuse("already exists (not replaced)");
    if (rule == ExistingFile::kOwnSingleLink) {
        if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
        if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
        if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
        if (st.st_nlink != 1) return refuse("has more than one link");
        return true;
    }
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
    return refuse(S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file");
}

}  // namespace

SafeFileWriter::~SafeFileWriter() {
    Abandon();
}

bool SafeFileWriter::Fail(std::string why) {
    error_ = std::move(why);
    Abandon();
    return false;
}

bool SafeFileWriter::Open(const std::string& path, const SafeWriteOptions& options) {
    Abandon();
    error_.clear();
    path_ = path;
    options_ = options;
    std::string folder;
    SplitPath(path, folder, name_);
    if (name_.empty() || name_ == "." || name_ == "..") return Fail(path + ": not a file name");
    dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return Fail(Errno("cannot open the folder " + folder));

    struct stat existing {};
    bool exists = false;
    if (::fstatat(dir_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
        std::string why;
        if (!Replaceable(existing, options.existing, path, &why)) return Fail(why);
    } else if (errno != ENOENT) {
        return Fail(Errno("cannot look at " + path));
    }

    // The file stays owner-only while it is written whenever its final mode would be narrower
    // than what the umask gives a new file, or is not known yet.
    mode_t createMode = S_IRUSR | S_IWUSR;
    chmodAtCommit_ = true;
    if (exists && options.keepMode && S_ISREG(existing.st_mode)) {
        finalMode_ = existing.st_mode & 0777;
    } else if (options.applyUmask) {
        createMode = options.mode & 0777;  // the kernel applies the umask
        chmodAtCommit_ = false;
    } else {
        finalMode_ = options.mode & 0777;
    }

    static std::atomic<unsigned> counter{0};
    std::random_device random;
    // Keep the temporary name within NAME_MAX whatever the destination's name.
    // Appended, not `"." + name`: GCC 12 misreads that as an overlapping copy (-Wrestrict).
    std::string stem(1, '.');
    stem += name_.substr(0, 200);
    stem += '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%08x%04x.tmp", unsigned(random()),
                      counter.fetch_add(1) & 0xFFFFu);
        temp_ = stem + suffix;
        fd_ = ::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       createMode);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;
    }
    temp_.clear();
    return Fail(Errno("cannot create a file beside " + path));
}

bool SafeFileWriter::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return Fail(Errno("cannot write " + path_));
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool SafeFileWriter::Commit() {
    if (fd_ < 0) return false;
    if (chmodAtCommit_ && ::fchmod(fd_, finalMode_) != 0)
        return Fail(Errno("cannot set the mode of " + path_));
    if (options_.durable && ::fsync(fd_) != 0) return Fail(Errno("cannot flush " + path_));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(Errno("cannot write " + path_));
    // Something may have been put at the name while the file was written.
    struct stat existing {};
    if (::fstatat(dir_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        std::string why;
        if (!Replaceable(existing, options_.existing, path_, &why)) return Fail(why);
    }
    // ext4 flushes a file's data when a rename replaces another file, which costs about a
    // millisecond. A file that need not survive a crash swaps names with the old one instead
    // (the name never goes missing either way) and the old one is removed.
    if (options_.existing == ExistingFile::kNone) {
        if (::renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) != 0)
            return Fail(errno == EEXIST ? path_ + ": already exists (not replaced)"
                                        : Errno("cannot create " + path_));
    } else if (!options_.durable &&
               ::renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlinkat(dir_, temp_.c_str(), 0);  // the old file, now under the temporary name
    } else if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) {
        return Fail(Errno("cannot replace " + path_));
    }
    temp_.clear();
    if (options_.durable) ::fsync(dir_);  // a folder that cannot be flushed only loses that
    ::close(dir_);
    dir_ = -1;
    return true;
}

void SafeFileWriter::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (dir_ >= 0) {
        if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
        ::close(dir_);
    }
    dir_ = -1;
    temp_.clear();
}

bool WriteFileSafely(const std::string& path, std::span<const uint8_t> bytes,
                     const SafeWriteOptions& options, std::string* error) {
    SafeFileWriter writer;
    const bool ok =
        writer.Open(path, options) && writer.Write(bytes.data(), bytes.size()) && writer.Commit();
    if (!ok && error) *error = writer.error();
    return ok;
}

bool WriteFileSafely(const std::string& path, std::string_view bytes,
                     const SafeWriteOptions& options, std::string* error) {
    return WriteFileSafely(
        path,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        options, error);
}

bool MayReplace(const std::string& path, ExistingFile rule, std::string* why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    return Replaceable(st, rule, path, why);
}

int OpenRegularFile(const std::string& path, std::string* why) {
    // O_NONBLOCK makes the open of a FIFO without a writer return at once instead of waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (why) *why = Errno(path);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        errno = folder ? EISDIR : EINVAL;
        if (why) *why = path + (folder ? ": is a directory" : ": not a regular file");
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

}  // namespace kestrova
