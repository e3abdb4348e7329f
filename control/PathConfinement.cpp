/*
 * Decides whether a local path lies where a confined control may read or write, and does the
 * opening or the writing itself where the answer must still hold when the file is used. Every
 * decision compares a resolved location with AllowedFolders, which is worked out again for each
 * check, or with the paths the operator chose. MayReadConfined and MayWriteConfined work from path
 * names, while OpenConfinedForReading and WriteConfined open a descriptor first and judge the
 * location the kernel reports for it. Each refusal goes through Refuse, which leaves the reason
 * with a caller that asked for one.
 */
#include "control/PathConfinement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "control/Registry.h"
#include "transfer/DocumentsFolder.h"

namespace kestrova {

namespace {

// True when canonical lies in folder (a canonical folder) or is the folder itself.
bool Inside(const std::string& canonical, const std::string& folder) {
    // The root needs its own answer: the test below wants a slash right after the prefix, and "/a"
    // has 'a' there.
    if (folder == "/") return true;
    // The slash after the prefix keeps a sibling out: "/a/bc" starts with "/a/b" but its next
    // character is 'c', so it is not inside.
    return canonical == folder ||
           (canonical.size() > folder.size() && canonical.compare(0, folder.size(), folder) == 0 &&
            canonical[folder.size()] == '/');
}

bool InsideAllowed(const std::string& canonical) {
    // The list is rebuilt on every call, so a changed registry file counts from the next check on.
    // An empty list allows nothing.
    for (const std::string& folder : AllowedFolders())
        if (Inside(canonical, folder)) return true;
    return false;
}

bool EndsWithJpg(const std::string& name) {
    // Something must stand before the extension: the bare name ".jpg" has four characters and is
    // refused.
    if (name.size() <= 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return tail == ".jpg";
}

// A regular file (not a link) that begins like a JPEG.
bool IsJpegFile(const std::string& path) {
    // O_NOFOLLOW makes a link as the last part fail, O_NONBLOCK keeps a FIFO from holding up the
    // open, and O_NOCTTY keeps a terminal from becoming the process's own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char head[3] = {};
    // The type is tested before the read, so nothing is read from a device or a pipe. A file of
    // fewer than three bytes gives a short read and counts as no JPEG.
    const bool jpeg = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, head, 3) == 3 &&
                      head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    ::close(fd);
    return jpeg;
}

// Returning false lets a bool check refuse in a single return statement; OpenConfinedForReading
// ignores the result and returns -1 itself.
bool Refuse(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

// The path the kernel has for an open descriptor.
std::string DescriptorPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink adds no terminator, so the string is built from the count. A failure gives an empty
    // string, which both callers refuse.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    return std::string(target, size_t(n));
}

// A regular file open as fd that begins like a JPEG.
bool IsJpegDescriptor(int fd) {
    struct stat st {};
    unsigned char head[3] = {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, head, 3, 0) == 3 &&
           head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// Whatever is at name in the folder dirFd: absent, a JPEG file, or something else.
enum class AtName { kAbsent, kJpeg, kOther };
AtName Inspect(int dirFd, const char* name) {
    struct stat st {};
    // Only ENOENT proves that the name is free; any other error becomes kOther, so doubt leads to
    // a refusal.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? AtName::kAbsent : AtName::kOther;
    // Testing the type first avoids opening a device or a pipe; IsJpegDescriptor tests it again on
    // the descriptor, as the name may have changed hands in between.
    if (!S_ISREG(st.st_mode)) return AtName::kOther;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return AtName::kOther;
    const bool jpeg = IsJpegDescriptor(fd);
    ::close(fd);
    return jpeg ? AtName::kJpeg : AtName::kOther;
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath needs the whole path to exist, so for a file yet to be written MayWriteConfined
    // resolves the folder and appends the name.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::vector<std::string> AllowedFolders() {
    std::vector<std::string> folders;
    auto add = [&](const std::string& folder) {
        // A relative folder would depend on the current directory, so it is dropped, as are
        // folders that do not exist and paths that are no folder.
        if (folder.empty() || folder[0] != '/') return;
        std::string canonical = CanonicalPath(folder);
        struct stat st {};
        if (!canonical.empty() && ::stat(canonical.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(std::move(canonical));
    };
    if (const std::string documents = DocumentsFolder(); !documents.empty())
        add((std::filesystem::path(documents) / kAllowedSubfolder).string());
    // A registry file another user could change is refused by Load: then only the default.
    RegistryFile registry;
    std::string ignored;
    if (registry.Load(RegistryFile::DefaultPath(), &ignored))
        for (const auto& [name, folder] : registry.GetValues(kAllowedFoldersKey))
            add(folder);
    return folders;
}

bool MayReadConfined(const std::string& path, const std::set<std::string>& chosen,
                     std::string* why) {
    if (path.empty() || path[0] != '/')
        return Refuse(why, path + ": only an absolute path is read");
    const std::string canonical = CanonicalPath(path);
    if (canonical.empty()) return Refuse(why, path + ": cannot be found");
    // The entries of chosen are compared as exact text, so they must be canonical paths too.
    if (chosen.count(canonical) || InsideAllowed(canonical)) return true;
    return Refuse(why, path + ": outside the folders this control may read");
}

int OpenConfinedForReading(const std::string& path, const std::set<std::string>& chosen,
                           std::string* why) {
    if (path.empty() || path[0] != '/') {
        Refuse(why, path + ": only an absolute path is read");
        return -1;
    }
    // O_NOFOLLOW guards the last part only. Links among the parent folders are still followed,
    // which is why the descriptor's real location is judged below and not path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Refuse(why, path + (errno == ELOOP ? ": a link is not read" : ": cannot be opened"));
        return -1;
    }
    struct stat st {};
    const std::string real = DescriptorPath(fd);
    // The order of the tests matters: a chosen file must still be a regular one, but it skips the
    // folder, link count and owner tests that follow.
    const char* reason = nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        reason = ": not a regular file";
    else if (real.empty() || real[0] != '/')
        reason = ": cannot be found";
    else if (chosen.count(real))
        reason = nullptr;  // picked by the operator
    else if (!InsideAllowed(real))
        reason = ": outside the folders this control may read";
    else if (st.st_nlink != 1 || st.st_uid != ::geteuid())
        reason = ": a file linked in from elsewhere or another user's is not read";
    if (reason) {
        ::close(fd);
        Refuse(why, path + reason);
        return -1;
    }
    // Reads block again from here on; O_NONBLOCK only kept a FIFO's open from waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool WriteConfined(const std::string& path, const std::set<std::string>& chosen,
                   const std::string& source, std::string* why) {
    if (path.empty() || path[0] != '/')
        return Refuse(why, path + ": only an absolute path is written");
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    // A path that ends in a slash has an empty file name and is refused here as well.
    if (!EndsWithJpg(name)) return Refuse(why, path + ": only a .jpg file is written");
    // All later steps name files relative to this descriptor, so renaming the folder or
    // redirecting a link in the path cannot move the write elsewhere. O_PATH needs no read
    // permission on the folder.
    const int dir = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Refuse(why, path + ": its folder cannot be found");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeDir{dir};
    const std::string folder = DescriptorPath(dir);
    if (folder.empty() || folder[0] != '/')
        return Refuse(why, path + ": its folder cannot be found");
    const std::string canonical = (std::filesystem::path(folder) / name).string();
    bool allowed = InsideAllowed(folder);
    // A chosen "/p/a.jpg" allows exactly "/p/a.jpg.R.jpg", even when "/p" is not an allowed
    // folder.
    for (const std::string& c : chosen)
        allowed = allowed || canonical == c + ".R.jpg";
    if (!allowed) return Refuse(why, path + ": outside the folders this control may write");
    // This early look spares writing a copy that would be refused; the look after the exchange is
    // the one that decides.
    if (Inspect(dir, name.c_str()) == AtName::kOther)
        return Refuse(why, path + ": a file that is not a JPEG is never replaced");

    // The new content, beside the name under a name of our own.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Refuse(why, "cannot read " + source);
    std::string temp;
    int out = -1;
    // O_EXCL guarantees a file created here. For "a.jpg" in process 12 the names run from
    // ".a.jpg.12.0" to ".a.jpg.12.99"; only a taken name leads to another attempt.
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
        temp = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        out =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0 && errno != EEXIST) break;
    }
    bool ok = out >= 0;
    char chunk[65536];
    while (ok) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than asked, so the rest of the chunk is offered again; a
        // result of zero counts as failure and ends the loop.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, chunk + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    ::close(in);
    if (out >= 0) {
        // A replaced file keeps its mode.
        struct stat old {};
        if (ok && ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(old.st_mode))
            ::fchmod(out, old.st_mode & 07777);
        // The calls stand before "&& ok" so that they run even after a failed copy. Syncing before
        // the rename puts the content on disk before the real name can lead to it.
        ok = ::fsync(out) == 0 && ok;
        ok = ::close(out) == 0 && ok;
    }
    if (!ok) {
        if (out >= 0) ::unlinkat(dir, temp.c_str(), 0);
        return Refuse(why, "cannot write beside " + path);
    }
    // Swap in: where nothing stands the name is taken without replacing; otherwise the two are
    // exchanged and what came out is checked, and put back unless it was a JPEG file.
    if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EEXIST means that something holds the name and the exchange is due; any other error ends the
    // write and removes the temporary file.
    if (errno != EEXIST) {
        ::unlinkat(dir, temp.c_str(), 0);
        return Refuse(why, "cannot write " + path);
    }
    if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) {
        ::unlinkat(dir, temp.c_str(), 0);
        return Refuse(why, "cannot write " + path);
    }
    // After the exchange the temporary name holds what stood at the real name, so it can be
    // inspected with no risk of its being swapped again under that name.
    if (Inspect(dir, temp.c_str()) == AtName::kJpeg) {
        ::unlinkat(dir, temp.c_str(), 0);
        return true;
    }
    ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE);
    ::unlinkat(dir, temp.c_str(), 0);
    return Refuse(why, path + ": a file that is not a JPEG is never replaced");
}

bool MayWriteConfined(const std::string& path, const std::set<std::string>& chosen,
                      std::string* why) {
    if (path.empty() || path[0] != '/')
        return Refuse(why, path + ": only an absolute path is written");
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    if (!EndsWithJpg(name)) return Refuse(why, path + ": only a .jpg file is written");
    const std::string folder = CanonicalPath(p.parent_path().string());
    if (folder.empty()) return Refuse(why, path + ": its folder cannot be found");
    const std::string canonical = (std::filesystem::path(folder) / name).string();
    bool allowed = InsideAllowed(folder);
    for (const std::string& c : chosen)
        allowed = allowed || canonical == c + ".R.jpg";
    if (!allowed) return Refuse(why, path + ": outside the folders this control may write");
    struct stat st {};
    // A free name passes. IsJpegFile does not follow a link, so a link is refused even when it
    // leads to a JPEG.
    if (::lstat(canonical.c_str(), &st) == 0 && !IsJpegFile(canonical))
        return Refuse(why, path + ": a file that is not a JPEG is never replaced");
    return true;
}

}  // namespace kestrova
