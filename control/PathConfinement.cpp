/*
 * Decides whether a confined control may touch a local file by resolving the path to its canonical
 * form and comparing that with a list of canonical folders. Both checks only answer yes or no,
 * with the reason for a refusal in *why; opening the file stays with the caller. The folder list
 * is built afresh for each query and is not cached here. Reading resolves the whole path, while
 * writing resolves only the parent folder, since the target may not exist yet.
 */
#include "control/PathConfinement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "control/Registry.h"
#include "transfer/DocumentsFolder.h"

namespace kestrova {

namespace {

// True when canonical lies in folder (a canonical folder) or is the folder itself.
bool Inside(const std::string& canonical, const std::string& folder) {
    // The root needs its own case: the test below wants a slash right after the folder's text, and
    // for "/" that slash is already part of the folder.
    if (folder == "/") return true;
    return canonical == folder ||
           (canonical.size() > folder.size() && canonical.compare(0, folder.size(), folder) == 0 &&
            canonical[folder.size()] == '/');
}

bool InsideAllowed(const std::string& canonical) {
    for (const std::string& folder : AllowedFolders())
        if (Inside(canonical, folder)) return true;
    return false;
}

bool EndsWithJpg(const std::string& name) {
    // A bare ".jpg" has no name before its ending and is refused.
    if (name.size() <= 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return tail == ".jpg";
}

// A regular file (not a link) that begins like a JPEG.
bool IsJpegFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a named pipe without a writer
    // from hanging the call. The type is then checked on the open descriptor, so the test and the
    // read concern the same file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char head[3] = {};
    const bool jpeg = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, head, 3) == 3 &&
                      head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    ::close(fd);
    return jpeg;
}

bool Refuse(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::vector<std::string> AllowedFolders() {
    std::vector<std::string> folders;
    auto add = [&](const std::string& folder) {
        // A relative folder would depend on the process's working directory, so it is skipped.
        if (folder.empty() || folder[0] != '/') return;
        std::string canonical = CanonicalPath(folder);
        struct stat st {};
        if (!canonical.empty() && ::stat(canonical.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(std::move(canonical));
    };
    if (const std::string documents = DocumentsFolder(); !documents.empty())
        add((std::filesystem::path(documents) / kAllowedSubfolder).string());
    // A registry file another user could change is refused by Load: then only the default.
    RegistryFile registry;
    std::string ignored;
    if (registry.Load(RegistryFile::DefaultPath(), &ignored))
        for (const auto& [name, folder] : registry.GetValues(kAllowedFoldersKey))
            add(folder);
    return folders;
}

bool MayReadConfined(const std::string& path, const std::set<std::string>& chosen,
                     std::string* why) {
    if (path.empty() || path[0] != '/')
        return Refuse(why, path + ": only an absolute path is read");
    // The decision uses the resolved path, so "/allowed/../other/a.jpg" is judged as
    // "/other/a.jpg".
    const std::string canonical = CanonicalPath(path);
    if (canonical.empty()) return Refuse(why, path + ": cannot be found");
    if (chosen.count(canonical) || InsideAllowed(canonical)) return true;
    return Refuse(why, path + ": outside the folders this control may read");
}

bool MayWriteConfined(const std::string& path, const std::set<std::string>& chosen,
                      std::string* why) {
    if (path.empty() || path[0] != '/')
        return Refuse(why, path + ": only an absolute path is written");
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    if (!EndsWithJpg(name)) return Refuse(why, path + ": only a .jpg file is written");
    const std::string folder = CanonicalPath(p.parent_path().string());
    if (folder.empty()) return Refuse(why, path + ": its folder cannot be found");
    const std::string canonical = (std::filesystem::path(folder) / name).string();
    // The file name plays no part here: it is a single component, so the resolved folder alone
    // tells where the file would land.
    bool allowed = InsideAllowed(folder);
    // With "/p/a.bmp" chosen, exactly "/p/a.bmp.R.jpg" is allowed beside it, and no other name in
    // "/p".
    for (const std::string& c : chosen)
        allowed = allowed || canonical == c + ".R.jpg";
    if (!allowed) return Refuse(why, path + ": outside the folders this control may write");
    struct stat st {};
    // lstat looks at a link itself, so even a dangling one counts as existing and is then refused
    // by IsJpegFile.
    if (::lstat(canonical.c_str(), &st) == 0 && !IsJpegFile(canonical))
        return Refuse(why, path + ": a file that is not a JPEG is never replaced");
    return true;
}

}  // namespace kestrova
