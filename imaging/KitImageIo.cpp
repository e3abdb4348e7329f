// File and memory input and output of the kit image: decoding through the codec dispatcher and
// JPEG encoding. Saving writes a temporary file in the target's folder and renames it over the
// target only when every byte reached the disk, so a failed save never leaves a partial file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "imaging/KitImage.h"

namespace kestrova {

namespace {

// A photo file bigger than this is not read into memory at all.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

codecs::DecodeResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    using codecs::DecodeError;
    using codecs::DecodeResult;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DecodeResult::Fail(DecodeError::kIo, path + ": " + std::strerror(errno));
    struct stat st {};
    DecodeResult r = DecodeResult::Ok();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r = DecodeResult::Fail(DecodeError::kIo, path + ": not a regular file");
    } else if (uint64_t(st.st_size) > kMaxFileBytes) {
        r = DecodeResult::Fail(DecodeError::kTooLarge, path + ": file too large");
    } else {
        try {
            bytes.resize(size_t(st.st_size));
        } catch (const std::bad_alloc&) {
            r = DecodeResult::Fail(DecodeError::kOutOfMemory, path + ": no memory for the file");
        }
        size_t got = 0;
        while (r.ok() && got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) r = DecodeResult::Fail(DecodeError::kIo, path + ": " + std::strerror(errno));
            if (n <= 0) break;
            got += size_t(n);
        }
        bytes.resize(got);  // a file that shrank while read is decoded as it was read
    }
    ::close(fd);
    return r;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Creates an empty temporary file beside `target` with mode 0666 less the umask (the kernel
// applies it, so no thread has to change the process umask to learn it). -1 on failure.
int CreateTemporaryBeside(const std::filesystem::path& target, std::string& name) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", random(),
                      counter.fetch_add(1) & 0xFFFFu);
        name = (folder / ("." + target.filename().string() + suffix)).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool KitImage::Load(const std::string& path) {
    Destroy();
    std::vector<uint8_t> bytes;
    lastError_ = ReadWholeFile(path, bytes);
    if (!lastError_.ok()) return false;
    return LoadMemory(bytes.data(), bytes.size());
}

bool KitImage::LoadMemory(const uint8_t* data, size_t size) {
    Destroy();
    if (data == nullptr && size != 0) size = 0;
    codecs::DecodedImage decoded;
    lastError_ = codecs::Decode(codecs::Bytes(data, size), decoded, Limits());
    if (!lastError_.ok()) return false;
    if (decoded.width <= 0 || decoded.height <= 0 ||
        decoded.rgb.size() != size_t(decoded.width) * size_t(decoded.height) * 3) {
        lastError_ = codecs::DecodeResult::Fail(codecs::DecodeError::kCorrupt,
                                                "decoder returned an inconsistent image");
        return false;
    }
    Assign(std::move(decoded));
    return true;
}

bool KitImage::EncodeJpeg(std::vector<uint8_t>& out) const {
    out.clear();
    if (!IsValid()) return false;
    return codecs::EncodeJpeg(pixels_.data(), width_, height_, size_t(width_) * 3, jpegQuality_,
                              out)
        .ok();
}

bool KitImage::Save(const std::string& path, ImageFormat format) const {
    if (format != ImageFormat::JPEG || path.empty()) return false;
    std::vector<uint8_t> jpeg;
    if (!EncodeJpeg(jpeg)) return false;

    std::string temp;
    const int fd = CreateTemporaryBeside(std::filesystem::path(path), temp);
    if (fd < 0) return false;

    // A replaced file keeps its mode; a new one has the creation mode the umask gave.
    struct stat st {};
    bool ok = true;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && WriteAll(fd, jpeg.data(), jpeg.size());
    ok = ok && ::fsync(fd) == 0;  // a full disk can surface only here
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace kestrova
