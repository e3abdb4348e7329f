// kestrova rotate FILE: writes the upright copy of a photo from its EXIF orientation and prints
// the copy's name (empty when the photo needs no turning) as JSON.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hosts/cli/Cli.h"
#include "imaging/RotationCheck.h"

namespace kestrova::cli {

namespace {

constexpr const char* kRotateUsage =
    "usage: kestrova rotate FILE\n"
    "Reads the EXIF orientation of the JPEG FILE. When the photo is stored turned or mirrored,\n"
    "writes its upright copy as FILE.R.jpg and prints {\"result\":\"FILE.R.jpg\"}; otherwise\n"
    "prints {\"result\":\"\"}.\n"
    "Exit status: 0 checked, 2 usage error or a file that cannot be read.\n";

int RunRotate(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kRotateUsage, stdout);
        return kExitOk;
    }
    if (argc != 2) {
        std::fputs(kRotateUsage, stderr);
        return kExitUsage;
    }
    std::FILE* probe = std::fopen(argv[1], "rb");
    if (!probe) {
        std::fprintf(stderr, "kestrova rotate: %s: %s\n", argv[1], std::strerror(errno));
        return kExitUsage;
    }
    std::fclose(probe);
    std::printf("{\"result\":%s}\n", JsonString(RotationCheck(argv[1])).c_str());
    return kExitOk;
}

}  // namespace

KESTROVA_CLI_COMMAND(rotate, "rotate",
                     "write the upright copy of a photo from its EXIF orientation", RunRotate);

}  // namespace kestrova::cli
