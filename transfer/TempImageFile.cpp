#include "transfer/TempImageFile.h"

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

}  // namespace kestrova
