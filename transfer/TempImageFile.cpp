/*
 * Creates temporary image files in the documents folder, either named ones that the caller deletes
 * or nameless ones that vanish with their descriptor.
 */
#include "transfer/TempImageFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "transfer/DocumentsFolder.h"
#include "transfer/FileUtil.h"

namespace kestrova {

std::string TempImageFolder() {
    std::string folder = DocumentsFolder();
    return folder.empty() ? std::string(".") : folder;
}

int CreateTempImageFile(std::string& path) {
    return CreatePrivateFile(TempImageFolder(), "Kestrova-", ".tmp", path);
}

int CreateUnnamedTempImageFile() {
    const std::string folder = TempImageFolder();
    // If this fails for whatever reason, a named file is created and unlinked at once; its open
    // descriptor keeps the data alive.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string path;
    const int named = CreatePrivateFile(folder, "Kestrova-", ".tmp", path);
    if (named < 0) return -1;
    ::unlink(path.c_str());
    return named;  // mkostemps opens for reading and writing
}

}  // namespace kestrova
