// Fuzzes the facial JPEG record reader and writer over file images in memory. The first byte
// picks the read capacity; the rest is the file. Breaks of the record's own rules abort.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/FacialInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int capacity = data[0] % 40;  // around the control's 16
    std::span<const uint8_t> file(data + 1, size - 1);

    std::vector<uint8_t> buffer(64, 0xA5);
    const int n = kestrova::FindFacialInfo(file, capacity, buffer.data());
    if (n < -1 || n > capacity) std::abort();
    for (int i = std::max(n, 0); i < 64; ++i)
        if (buffer[size_t(i)] != 0xA5) std::abort();  // wrote past the record
    unsigned sum = 0;
    for (uint8_t b : buffer)
        sum += b;

    // Writing a record without 0xFF bytes must make exactly that record readable again.
    std::vector<uint8_t> copy(file.begin(), file.end());
    std::vector<uint8_t> record;
    for (size_t i = 1; i < size && record.size() < 20; i += 7)
        if (data[i] != 0xFF) record.push_back(data[i]);
    if (kestrova::InsertFacialInfo(copy, record)) {
        if (copy.size() != file.size() + 4 + record.size()) std::abort();
        // A file that is nothing but the end marker takes a record that readers, which never
        // anchor at offset 0, do not see.
        if (file.size() < 3) return 0;
        std::vector<uint8_t> back(32, 0);
        if (kestrova::FindFacialInfo(copy, 32, back.data()) != int(record.size())) std::abort();
        if (!record.empty() && std::memcmp(back.data(), record.data(), record.size()) != 0)
            std::abort();
        for (uint8_t b : back)
            sum += b;
    } else if (copy.size() != file.size() ||
               (!copy.empty() && std::memcmp(copy.data(), file.data(), copy.size()) != 0)) {
        std::abort();  // a refused insert changes nothing
    }
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
