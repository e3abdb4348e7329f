// Runs a fuzz target's entry point over every file of the folders given on the command line,
// so that the committed corpus and crashers are replayed under CTest without libFuzzer.
// --address-space-mb=N caps what the replay may map beyond its start-up size, and
// --malloc-limit-mb=N aborts on any single allocation above N MB, as libFuzzer's option of that
// name does: a decoder allocating out of proportion to its input fails the replay as it fails a
// fuzzing run, even where it would have survived the failed allocation. Both are left off under
// AddressSanitizer, which has its own allocator and terabytes of shadow address space.
#include <sys/resource.h>

#include <unistd.h>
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

#ifndef KESTROVA_REPLAY_ASAN
// glibc's allocator under its internal names; malloc, calloc and realloc below check the limit
// and hand on, free stays glibc's own.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace {
size_t g_mallocLimit = 0;  // 0: none

void CheckAllocation(size_t size) {
    if (g_mallocLimit == 0 || size <= g_mallocLimit) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "replay: malloc(%zu) above the limit\n", size);
    if (n > 0) (void)!::write(2, line, size_t(n));
    std::abort();
}
}  // namespace

extern "C" void* malloc(size_t size) {
    CheckAllocation(size);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    CheckAllocation(count * size);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
    CheckAllocation(size);
    return __libc_realloc(p, size);
}
#endif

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

void LimitAllocations(uint64_t megabytes) {
#ifndef KESTROVA_REPLAY_ASAN
    g_mallocLimit = size_t(megabytes) * 1024 * 1024;
#else
    (void)megabytes;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    static constexpr char kCapFlag[] = "--address-space-mb=";
    static constexpr char kMallocFlag[] = "--malloc-limit-mb=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kCapFlag, sizeof kCapFlag - 1) == 0)
            CapAddressSpace(std::strtoull(argv[i] + sizeof kCapFlag - 1, nullptr, 10));
        if (std::strncmp(argv[i], kMallocFlag, sizeof kMallocFlag - 1) == 0)
            LimitAllocations(std::strtoull(argv[i] + sizeof kMallocFlag - 1, nullptr, 10));
    }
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
