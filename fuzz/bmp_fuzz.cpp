// Fuzzes the BMP decoder alone: probe and decode, with the shared checks.
#include "fuzz/ImagingFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrova::fuzz::FuzzDecoder(kestrova::codecs::ProbeBmp, kestrova::codecs::DecodeBmp, data,
                                size);
    return 0;
}
