#include "transfer/DocumentsFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova {

namespace {
// Expands the "$HOME/..." form user-dirs.dirs uses.
std::string ExpandHome(std::string value, const std::string& home) {
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    return value;
}
}  // namespace

std::string DocumentsFolder() {
    std::error_code ec;
    const char* homeEnv = std::getenv("HOME");
    const std::string home = homeEnv ? homeEnv : "";
    if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && *env) {
        std::string dir = ExpandHome(env, home);
        if (std::filesystem::is_directory(dir, ec)) return dir;
    }
    if (home.empty()) return {};
    const char* configEnv = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path config = configEnv && *configEnv
                                       ? std::filesystem::path(configEnv)
                                       : std::filesystem::path(home) / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        value = ExpandHome(value, home);
        if (std::filesystem::is_directory(value, ec)) return value;
    }
    std::filesystem::path fallback = std::filesystem::path(home) / "Documents";
    if (std::filesystem::is_directory(fallback, ec)) return fallback.string();
    return {};
}

}  // namespace kestrova
