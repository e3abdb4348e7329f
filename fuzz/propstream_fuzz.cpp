// Fuzzes the binary state loader. A loaded stream must save to the same bytes it consumed
// (but for the password, which is never saved); a refused one leaves the defaults.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Persistence.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A first byte with its low bit set asks for the rest to be sealed with a correct CRC, so
    // that mutations reach the record parser behind the checksum.
    if (size == 0) return 0;
    std::vector<uint8_t> input(data + 1, data + size);
    if ((data[0] & 1) && input.size() >= 16) {
        uint32_t payload = uint32_t(input[8]) | uint32_t(input[9]) << 8 |
                           uint32_t(input[10]) << 16 | uint32_t(input[11]) << 24;
        if (payload <= input.size() - 16) {
            const size_t end = 12 + size_t(payload);
            const uint32_t crc = Crc32(std::span<const uint8_t>(input.data(), end));
            for (int i = 0; i < 4; ++i)
                input[end + i] = uint8_t(crc >> (8 * i));
        }
    }
    data = input.data();
    size = input.size();

    CActiveKestrovaCtrl control;
    control.m_outputImageURL = "out";
    size_t consumed = 0;
    const PersistResult r =
        LoadFromStream(control, std::span<const uint8_t>(data, size), &consumed);
    const std::vector<uint8_t> saved = SaveToStream(control, false);
    size_t sum = 0;
    for (uint8_t b : saved)
        sum += b;
    volatile size_t sink = sum;
    (void)sink;
    if (!r.ok()) {
        CActiveKestrovaCtrl fresh;
        fresh.m_outputImageURL = "out";
        if (SaveToStream(fresh, false) != saved) std::abort();
        return 0;
    }
    if (consumed > size || consumed < 16) std::abort();
    if (control.m_loginPW.empty()) {
        if (saved != std::vector<uint8_t>(data, data + consumed)) std::abort();
    }
    CActiveKestrovaCtrl again;
    if (!LoadFromStream(again, saved).ok()) std::abort();
    return 0;
}
