// Four-component JPEGs written with libjpeg itself: YCCK and CMYK, with the Adobe marker
// (inverted ink, as Photoshop writes) and without it (plain ink). Neither Pillow nor ImageMagick
// writes YCCK or plain CMYK, so these files are made here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "imaging/KitImage.h"
#include "tests/imaging/ImagingTestUtil.h"

namespace kestrova::test {
namespace {

constexpr int kW = 64, kH = 32;

// 16 x 16 blocks of ink (cyan, magenta, yellow, black).
const uint8_t kInks[8][4] = {{0, 0, 0, 0},   {255, 0, 0, 0},   {0, 255, 0, 0},     {0, 0, 255, 0},
                             {0, 0, 0, 128}, {128, 64, 0, 30}, {20, 200, 100, 60}, {0, 0, 0, 255}};

const uint8_t* InkAt(int x, int y) {
    return kInks[((y / 16) * (kW / 16) + x / 16) % 8];
}

std::vector<uint8_t> Encode(J_COLOR_SPACE stored, bool adobe) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);  // a test fixture: libjpeg's own exit on error is fine
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kW;
    cinfo.image_height = kH;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 98, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(kW * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint8_t ink = InkAt(x, int(cinfo.next_scanline))[c];
                row[size_t(x) * 4 + c] = adobe ? uint8_t(255 - ink) : ink;
            }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

struct InkCase {
    const char* name;
    J_COLOR_SPACE stored;
    bool adobe;
};

class JpegInk : public ::testing::TestWithParam<InkCase> {};

TEST_P(JpegInk, DecodesToLight) {
    const auto jpeg = Encode(GetParam().stored, GetParam().adobe);
    KitImage image;
    ASSERT_TRUE(image.LoadMemory(jpeg.data(), jpeg.size())) << image.LastError().message;
    ASSERT_EQ(image.Width(), kW);
    ASSERT_EQ(image.Height(), kH);
    std::vector<uint8_t> want;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                want.push_back(uint8_t((255 - InkAt(x, y)[c]) * (255 - InkAt(x, y)[3]) / 255));
    const Difference d = CompareInterior(TopDownRgb(image), want, kW, 16, 3);
    EXPECT_LE(d.max, 8) << "pixel " << d.at / 3 % kW << "," << d.at / 3 / kW << " channel "
                        << d.at % 3;
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegInk,
                         ::testing::Values(InkCase{"YcckAdobe", JCS_YCCK, true},
                                           InkCase{"CmykAdobe", JCS_CMYK, true},
                                           InkCase{"CmykPlain", JCS_CMYK, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test
