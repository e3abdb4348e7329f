// The engine's one image buffer type: a width x height plane addressed [x][y], x counting columns
// from the left and y rows from the top, held as an array of columns (element (x, y) is at
// x * height + y). Every engine and assessment function works on planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova {

// A colour pixel record: red, green, blue.
struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

template <typename T>
class Plane {
  public:
    Plane() = default;
    Plane(int width, int height) { Reset(width, height); }

    // Re-sizes to width x height with every element value-initialized (0).
    void Reset(int width, int height) {
        width_ = width > 0 ? width : 0;
        height_ = height > 0 ? height : 0;
        data_.assign(std::size_t(width_) * std::size_t(height_), T{});
    }
    void Release() {
        width_ = height_ = 0;
        data_.clear();
        data_.shrink_to_fit();
    }
    void Fill(const T& v) { data_.assign(data_.size(), v); }

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return data_.empty(); }

    // Requires 0 <= x < width and 0 <= y < height.
    T& operator()(int x, int y) {
        return data_[std::size_t(x) * std::size_t(height_) + std::size_t(y)];
    }
    const T& operator()(int x, int y) const {
        return data_[std::size_t(x) * std::size_t(height_) + std::size_t(y)];
    }
    T* column(int x) { return data_.data() + std::size_t(x) * std::size_t(height_); }
    const T* column(int x) const { return data_.data() + std::size_t(x) * std::size_t(height_); }
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<T> data_;
};

using GreyPlane = Plane<uint8_t>;
using ColourPlane = Plane<Rgb>;
using Int32Plane = Plane<int32_t>;

}  // namespace kestrova
