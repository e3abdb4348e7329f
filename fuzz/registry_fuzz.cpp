// Fuzzes the registry file reader. A file it accepts must save and load again to the same
// registry (saving that gives the very same bytes); a file it refuses must leave the registry as
// it was. Files go to a private folder made at start.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "control/Registry.h"

namespace {

std::filesystem::path g_folder;

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "kestrova-registry-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    g_folder = tmpl;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_folder, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = g_folder / "input.ini";
    const auto first = g_folder / "first.ini";
    const auto second = g_folder / "second.ini";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    kestrova::RegistryFile registry;
    registry.SetValue("Probe", "", "kept");
    std::string error;
    if (!registry.Load(input, &error)) {
        if (error.empty()) std::abort();  // a refusal says why
        if (registry.GetValue("Probe") != std::optional<std::string>("kept") ||
            registry.KeyCount() != 1)
            std::abort();  // a refused file changed the registry
        return 0;
    }
    if (!registry.Save(first, &error)) std::abort();
    kestrova::RegistryFile again;
    if (!again.Load(first, &error)) std::abort();  // what we wrote we cannot read
    if (again.KeyCount() != registry.KeyCount()) std::abort();
    if (!again.Save(second, &error)) std::abort();
    if (ReadAll(first) != ReadAll(second)) std::abort();
    return 0;
}
