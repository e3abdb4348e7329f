// Runs a fuzz target's entry point over every file of the folders given on the command line,
// so that the committed corpus and crashers are replayed under CTest without libFuzzer.
// --address-space-mb=N caps what the replay may map beyond its start-up size, so that a decoder
// allocating out of proportion to its input fails the replay as it fails a fuzzing run. The cap
// is left off under AddressSanitizer, whose shadow memory alone is terabytes of address space.
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_REPLAY_ASAN 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

#ifndef KESTROVA_REPLAY_ASAN
// Bytes of address space mapped now, from /proc/self/statm (pages).
uint64_t MappedBytes() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return uint64_t(pages) * 4096;
}

void CapAddressSpace(uint64_t megabytes) {
    const uint64_t cap = MappedBytes() + megabytes * 1024 * 1024;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::perror("setrlimit");
}
#else
void CapAddressSpace(uint64_t) {}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    static constexpr char kCapFlag[] = "--address-space-mb=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kCapFlag, sizeof kCapFlag - 1) == 0)
            CapAddressSpace(std::strtoull(argv[i] + sizeof kCapFlag - 1, nullptr, 10));
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::printf("replayed %d inputs\n", files);
    return 0;
}
