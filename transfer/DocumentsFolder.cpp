/*
 * Finds the folders the program writes to, with an empty string meaning none was found. The
 * documents folder is only looked up and must already exist, while the state folder is created on
 * demand and kept private to the user. DebugCopyLocation prefers the first and falls back to the
 * second.
 */
#include "transfer/DocumentsFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/FileSafety.h"

namespace kestrova {

namespace {
// Expands the "$HOME/..." form user-dirs.dirs uses.
std::string ExpandHome(std::string value, const std::string& home) {
    // Only a leading $HOME is replaced: with home /home/u, "$HOME/Papers" becomes
    // "/home/u/Papers", while an absolute path passes unchanged.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    return value;
}
}  // namespace

std::string DocumentsFolder() {
    std::error_code ec;
    const std::string home = HomeFolder();
    if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && *env) {
        std::string dir = ExpandHome(env, home);
        // With an error code, is_directory answers false for a missing path instead of throwing,
        // and the search moves on to the configuration file.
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
        // The length test keeps a lone quote mark from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        value = ExpandHome(value, home);
        // A line that names no existing directory does not end the search; later lines and then
        // the fallback still get their turn.
        if (std::filesystem::is_directory(value, ec)) return value;
    }
    std::filesystem::path fallback = std::filesystem::path(home) / "Documents";
    if (std::filesystem::is_directory(fallback, ec)) return fallback.string();
    return {};
}

namespace {
// Creates folder (and missing parents) owner-only; an existing folder must be this user's, and
// is narrowed to 0700.
bool MakePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // Walks down from the root, so parents that already exist answer EEXIST. That code also
        // covers a plain file or a link, hence the check of the final folder below.
        if (::mkdir(partial.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place is refused even if it
    // leads to a directory.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Mode 0755 leaves 0055 under the mask and is narrowed; 0700 leaves 0 and needs no chmod.
    return (st.st_mode & 0077) == 0 || ::chmod(folder.c_str(), S_IRWXU) == 0;
}
}  // namespace

std::string PrivateStateFolder() {
    std::filesystem::path base;
    // A relative value is ignored, since it would depend on the working directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        base = std::filesystem::path(home) / ".local" / "state";
    }
    const std::filesystem::path folder = base / "kestrova";
    return MakePrivateFolder(folder) ? folder.string() : std::string();
}

std::string DebugCopyLocation() {
    const std::string documents = DocumentsFolder();
    // The state folder is created only when no documents folder was found.
    return documents.empty() ? PrivateStateFolder() : documents;
}

}  // namespace kestrova
