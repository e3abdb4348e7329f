// File and memory input and output of the kit image: decoding through the codec dispatcher and
// JPEG encoding. Saving writes a temporary file in the target's folder and renames it over the
// target only when every byte reached the disk, so a failed save never leaves a partial file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/FileSafety.h"
#include "imaging/KitImage.h"

namespace kestrova {

namespace {

// A photo file bigger than this is not read into memory at all.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

codecs::DecodeResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    using codecs::DecodeError;
    using codecs::DecodeResult;
    // A FIFO or a device is refused here, for every command and method that loads a photo.
    std::string why;
    const int fd = OpenRegularFile(path, &why);
    if (fd < 0) return DecodeResult::Fail(DecodeError::kIo, why);
    struct stat st {};
    DecodeResult r = DecodeResult::Ok();
    if (::fstat(fd, &st) != 0) {
        r = DecodeResult::Fail(DecodeError::kIo, path + ": " + std::strerror(errno));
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
    return codecs::EncodeJpeg(Pixels(), width_, height_, size_t(width_) * 3, jpegQuality_, out)
        .ok();
}

bool KitImage::Save(const std::string& path, ImageFormat format) const {
    if (format != ImageFormat::JPEG || path.empty()) return false;
    std::vector<uint8_t> jpeg;
    if (!EncodeJpeg(jpeg)) return false;

    // A replaced file keeps its mode; a new one has the creation mode the umask gives.
    return WriteFileSafely(path, std::span<const uint8_t>(jpeg.data(), jpeg.size()));
}

}  // namespace kestrova
