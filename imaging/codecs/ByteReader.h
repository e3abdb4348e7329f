// A bounds-checked cursor over a byte span, for the decoders' headers and streams.
//
// Every read either succeeds completely or fails without moving the cursor; a failed read sets
// a sticky flag, so a decoder may read a whole header field by field and test ok() once. Values
// read after a failure are 0. Little- and big-endian readers of 8, 16 and 32 bits, signed and
// unsigned. Nothing here allocates or throws, and nothing reads outside the span it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrova::codecs {

class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    size_t size() const { return data_.size(); }
    size_t pos() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == data_.size(); }
    std::span<const uint8_t> data() const { return data_; }

    // Moves to an absolute offset; offset == size() is allowed (end of data).
    bool Seek(size_t offset) {
        if (offset > data_.size()) return Fail();
        pos_ = offset;
        return true;
    }
    bool Skip(size_t n) {
        if (n > remaining()) return Fail();
        pos_ += n;
        return true;
    }
    // The next n bytes as a sub-span, or an empty span and failure when fewer remain.
    std::span<const uint8_t> Take(size_t n) {
        if (n > remaining()) {
            Fail();
            return {};
        }
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    // Peeks without moving; false (and no failure flag) when fewer than n + 1 bytes remain.
    bool PeekU8(size_t ahead, uint8_t& v) const {
        if (ahead >= remaining()) return false;
        v = data_[pos_ + ahead];
        return true;
    }

    uint8_t U8() {
        if (remaining() < 1) return Fail0();
        return data_[pos_++];
    }
    uint16_t U16LE() { return uint16_t(Get(2, false)); }
    uint16_t U16BE() { return uint16_t(Get(2, true)); }
    uint32_t U32LE() { return uint32_t(Get(4, false)); }
    uint32_t U32BE() { return uint32_t(Get(4, true)); }
    int16_t I16LE() { return int16_t(U16LE()); }
    int32_t I32LE() { return int32_t(U32LE()); }

    // Reads at an absolute offset without touching the cursor or the failure flag.
    static bool LoadU16LE(std::span<const uint8_t> d, size_t at, uint16_t& v) {
        if (at > d.size() || d.size() - at < 2) return false;
        v = uint16_t(d[at] | (d[at + 1] << 8));
        return true;
    }
    static bool LoadU32LE(std::span<const uint8_t> d, size_t at, uint32_t& v) {
        if (at > d.size() || d.size() - at < 4) return false;
        v = uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8) | (uint32_t(d[at + 2]) << 16) |
            (uint32_t(d[at + 3]) << 24);
        return true;
    }

  private:
    uint64_t Get(size_t n, bool bigEndian) {
        if (remaining() < n) return Fail0();
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t b = data_[pos_ + i];
            v |= bigEndian ? b << (8 * (n - 1 - i)) : b << (8 * i);
        }
        pos_ += n;
        return v;
    }
    bool Fail() {
        ok_ = false;
        return false;
    }
    uint8_t Fail0() {
        ok_ = false;
        return 0;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace kestrova::codecs
