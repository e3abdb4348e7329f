// The EXIF orientation reader. The segment walk is written once over a small source interface
// (memory or a FILE*) so that the file form reads only the header segments of a large photo.
// Every length is checked before it is used; each step moves forward, so the walk ends.
#include "imaging/Exif.h"

#include <cstring>
#include <vector>

namespace kestrova {

namespace {

class MemorySource {
  public:
    explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
    bool Read(uint8_t* dest, size_t n) {
        if (n > data_.size() - pos_) return false;
        if (n == 0) return true;  // an empty segment body: dest may be null
        std::memcpy(dest, data_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool Skip(size_t n) {
        if (n > data_.size() - pos_) return false;
        pos_ += n;
        return true;
    }

  private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

class FileSource {
  public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    bool Read(uint8_t* dest, size_t n) { return std::fread(dest, 1, n, file_) == n; }
    bool Skip(size_t n) {
        // Read rather than seek so that a segment running past the end is noticed.
        uint8_t buf[4096];
        while (n > 0) {
            const size_t step = n < sizeof buf ? n : sizeof buf;
            if (std::fread(buf, 1, step, file_) != step) return false;
            n -= step;
        }
        return true;
    }

  private:
    std::FILE* file_;
};

template <typename Source>
bool WalkSegments(Source& src, int& orientation) {
    orientation = kOrientationNone;
    uint8_t soi[2];
    if (!src.Read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
    bool haveExif = false;
    std::vector<uint8_t> payload;
    for (int segment = 0; segment < kMaxExifSegments; ++segment) {
        uint8_t byte;
        if (!src.Read(&byte, 1) || byte != 0xFF) return false;
        // Any number of 0xFF fill bytes may precede the marker code.
        int fill = 0;
        do {
            if (!src.Read(&byte, 1)) return false;
        } while (byte == 0xFF && ++fill < 65536);
        const uint8_t marker = byte;
        if (marker == 0xDA) return true;  // start of scan: header complete
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00 || marker == 0xFF) return false;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
        uint8_t len[2];
        if (!src.Read(len, 2)) return false;
        const size_t length = size_t(len[0]) << 8 | len[1];
        if (length < 2) return false;
        const size_t body = length - 2;
        if (marker == 0xE1 && !haveExif) {
            payload.resize(body);
            if (!src.Read(payload.data(), body)) return false;
            if (body >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
                haveExif = true;
                orientation = ParseExifOrientation(payload);
            }
        } else if (!src.Skip(body)) {
            return false;
        }
    }
    return false;  // too many segments before the image data
}

// A walk that fails after the EXIF segment yields no orientation either.
template <typename Source>
bool Walk(Source& src, int& orientation) {
    if (WalkSegments(src, orientation)) return true;
    orientation = kOrientationNone;
    return false;
}

}  // namespace

int ParseExifOrientation(std::span<const uint8_t> p) {
    if (p.size() < 6 || std::memcmp(p.data(), "Exif\0\0", 6) != 0) return kOrientationNone;
    const std::span<const uint8_t> tiff = p.subspan(6);
    if (tiff.size() < 8) return kOrientationNone;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return kOrientationNone;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8
                      : uint32_t(tiff[at]) << 8 | uint32_t(tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return kOrientationNone;
    const uint64_t ifd = u32(4);
    if (ifd < 8 || ifd + 2 > tiff.size()) return kOrientationNone;
    const uint32_t count = u16(size_t(ifd));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
        if (entry + 12 > tiff.size()) break;  // a cut directory: what fits is read
        const size_t e = size_t(entry);
        if (u16(e) != 0x0112) continue;
        const uint32_t type = u16(e + 2);
        const uint32_t n = u32(e + 4);
        uint32_t value;
        if (type == 3 && n >= 1)  // SHORT, the type EXIF prescribes
            value = u16(e + 8);
        else if (type == 4 && n >= 1)  // LONG, written by a few tools
            value = u32(e + 8);
        else
            return kOrientationNone;
        return value >= 1 && value <= 8 ? int(value) : kOrientationNone;
    }
    return kOrientationNone;
}

bool ResetExifOrientation(std::span<uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    size_t at = 2;
    for (int segment = 0; segment < kMaxExifSegments && at + 4 <= jpeg.size(); ++segment) {
        if (jpeg[at] != 0xFF) return false;
        while (at + 1 < jpeg.size() && jpeg[at + 1] == 0xFF)
            ++at;  // fill bytes
        if (at + 4 > jpeg.size()) return false;
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA || marker == 0xD9) return false;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return false;
        const std::span<uint8_t> body = jpeg.subspan(at + 4, length - 2);
        if (marker == 0xE1 && body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0) {
            if (ParseExifOrientation(body) == kOrientationNone) return false;
            // The same walk as ParseExifOrientation, now to the value's bytes.
            const std::span<uint8_t> tiff = body.subspan(6);
            const bool little = tiff[0] == 'I';
            auto u16 = [&](size_t p) -> uint32_t {
                return little ? uint32_t(tiff[p]) | uint32_t(tiff[p + 1]) << 8
                              : uint32_t(tiff[p]) << 8 | uint32_t(tiff[p + 1]);
            };
            auto u32 = [&](size_t p) -> uint32_t {
                return little ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2);
            };
            const size_t ifd = u32(4);
            const uint32_t count = u16(ifd);
            for (uint32_t i = 0; i < count; ++i) {
                const size_t e = ifd + 2 + size_t(i) * 12;
                if (e + 12 > tiff.size()) break;
                if (u16(e) != 0x0112) continue;
                const size_t width = u16(e + 2) == 3 ? 2 : 4;
                for (size_t k = 0; k < width; ++k)
                    tiff[e + 8 + k] = uint8_t((little ? k == 0 : k == width - 1) ? 1 : 0);
                return true;
            }
            return false;
        }
        at += 2 + length;
    }
    return false;
}

bool ReadExifOrientation(std::span<const uint8_t> jpeg, int& orientation) {
    MemorySource src(jpeg);
    return Walk(src, orientation);
}

bool ReadExifOrientation(std::FILE* file, int& orientation) {
    orientation = kOrientationNone;
    if (!file) return false;
    FileSource src(file);
    return Walk(src, orientation);
}

}  // namespace kestrova
