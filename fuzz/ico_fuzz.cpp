// Fuzzes the ICO decoder alone: probe and decode, with the shared checks.
#include "fuzz/ImagingFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrova::fuzz::FuzzDecoder(kestrova::codecs::ProbeIco, kestrova::codecs::DecodeIco, data,
                                size);
    return 0;
}
