// The engine's one image buffer type: a width x height plane addressed [x][y], x counting columns
// from the left and y rows from the top, held as an array of columns (element (x, y) is at
// x * height + y). Every engine and assessment function works on planes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace kestrova {

// A colour pixel record: red, green, blue.
struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The elements live in zeroed memory rather than in a vector: a plane of 32 KiB or more is mapped
// directly, as fresh pages that the kernel zeroes when first written, so a plane allocated ahead
// (the engine's fixed planes, sized at start) costs no page until a photo uses it; smaller ones
// come from calloc.
template <typename T>
class Plane {
    static_assert(std::is_trivially_copyable_v<T>, "planes hold plain pixel records");

  public:
    Plane() = default;
    Plane(int width, int height) { Reset(width, height); }
    Plane(const Plane& other) { CopyFrom(other); }
    Plane(Plane&& other) noexcept
        : width_(other.width_), height_(other.height_), data_(std::move(other.data_)) {
        other.width_ = other.height_ = 0;
    }
    Plane& operator=(const Plane& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }
    Plane& operator=(Plane&& other) noexcept {
        if (this != &other) {
            width_ = other.width_;
            height_ = other.height_;
            data_ = std::move(other.data_);
            other.width_ = other.height_ = 0;
        }
        return *this;
    }

    // Re-sizes to width x height with every element value-initialized (0). Throws std::bad_alloc
    // without memory, leaving the plane as it was.
    void Reset(int width, int height) {
        const int w = width > 0 ? width : 0, h = height > 0 ? height : 0;
        const std::size_t n = std::size_t(w) * std::size_t(h);
        if (n == size()) {
            if (n) std::memset(static_cast<void*>(data_.get()), 0, n * sizeof(T));
        } else {
            data_ = Allocate(n);
        }
        width_ = w;
        height_ = h;
    }
    void Release() {
        width_ = height_ = 0;
        data_.reset();
    }
    void Fill(const T& v) {
        T* p = data_.get();
        for (std::size_t k = 0, n = size(); k < n; ++k)
            p[k] = v;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return size() == 0; }

    // Requires 0 <= x < width and 0 <= y < height.
    T& operator()(int x, int y) {
        return data_[std::size_t(x) * std::size_t(height_) + std::size_t(y)];
    }
    const T& operator()(int x, int y) const {
        return data_[std::size_t(x) * std::size_t(height_) + std::size_t(y)];
    }
    T* column(int x) { return data_.get() + std::size_t(x) * std::size_t(height_); }
    const T* column(int x) const { return data_.get() + std::size_t(x) * std::size_t(height_); }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }

  private:
    static constexpr std::size_t kMappedBytes = std::size_t(32) << 10;
    struct Free {
        std::size_t mapped = 0;  // the mapping's length, or 0 for calloc's memory
        void operator()(T* p) const {
            if (mapped)
                ::munmap(static_cast<void*>(p), mapped);
            else
                std::free(static_cast<void*>(p));
        }
    };
    using Buffer = std::unique_ptr<T[], Free>;

    std::size_t size() const { return std::size_t(width_) * std::size_t(height_); }
    static Buffer Allocate(std::size_t n) {
        if (n == 0) return Buffer(nullptr, Free{});
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kMappedBytes) {
            void* p =
                ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            return Buffer(static_cast<T*>(p), Free{bytes});
        }
        void* p = std::calloc(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return Buffer(static_cast<T*>(p), Free{});
    }
    void CopyFrom(const Plane& other) {
        Buffer fresh = other.size() == size() ? std::move(data_) : Allocate(other.size());
        if (other.size())
            std::memcpy(static_cast<void*>(fresh.get()), other.data(), other.size() * sizeof(T));
        data_ = std::move(fresh);
        width_ = other.width_;
        height_ = other.height_;
    }

    int width_ = 0;
    int height_ = 0;
    Buffer data_;
};

using GreyPlane = Plane<uint8_t>;
using ColourPlane = Plane<Rgb>;
using Int32Plane = Plane<int32_t>;

}  // namespace kestrova
