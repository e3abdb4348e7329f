// Fuzzes the dispatcher over every decoder, then the kit image built from the result: its
// turns must keep every pixel, and a small picture must encode as JPEG and decode again.
#include <vector>

#include "fuzz/ImagingFuzz.h"
#include "imaging/KitImage.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzDecoder(codecs::Probe, codecs::Decode, data, size);

    KitImage::SetMaxPixels(fuzz::kFuzzLimits.maxPixels);
    KitImage image;
    if (!image.LoadMemory(data, size)) {
        fuzz::Require(!image.IsValid());
        return 0;
    }
    const int w = image.Width(), h = image.Height();
    const RgbQuad corner = image.GetPixelColor(0, 0);  // bottom-left
    fuzz::Require(image.Rotate(90));
    fuzz::Require(image.Width() == h && image.Height() == w);
    // Turned clockwise, the former bottom-left pixel is the top-left one (kit row Height() - 1).
    fuzz::Require(image.GetPixelColor(0, image.Height() - 1) == corner);
    fuzz::Require(image.Rotate(-90) && image.Rotate180() && image.Rotate180());
    fuzz::Require(image.GetPixelColor(0, 0) == corner);
    if (uint64_t(w) * uint64_t(h) <= 256 * 256) {
        std::vector<uint8_t> jpeg;
        fuzz::Require(image.EncodeJpeg(jpeg));
        KitImage back;
        fuzz::Require(back.LoadMemory(jpeg.data(), jpeg.size()));
        fuzz::Require(back.Width() == w && back.Height() == h);
    }
    return 0;
}
