// kestrova info FILE: decodes an image file and prints its format and size as JSON.
#include <cstdio>
#include <cstring>

#include "hosts/cli/Cli.h"
#include "imaging/KitImage.h"

namespace kestrova::cli {

namespace {

constexpr const char* kInfoUsage =
    "usage: kestrova info FILE\n"
    "Decodes FILE (JPEG, PNG, GIF, TIFF, BMP, ICO, TGA, PCX, WBMP or WMF, found from its content)\n"
    "and prints {\"format\":\"JPEG\",\"width\":640,\"height\":480}.\n"
    "Exit status: 0 decoded, 1 the file does not decode, 2 usage error or unreadable file.\n";

int RunInfo(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kInfoUsage, stdout);
        return kExitOk;
    }
    if (argc != 2) {
        std::fputs(kInfoUsage, stderr);
        return kExitUsage;
    }
    KitImage image;
    if (!image.Load(argv[1])) {
        const codecs::DecodeResult& e = image.LastError();
        std::fprintf(stderr, "kestrova info: %s: %s (%s)\n", argv[1], codecs::to_string(e.error),
                     e.message.c_str());
        return e.error == codecs::DecodeError::kIo ? kExitUsage : kExitFailed;
    }
    std::printf("{\"format\":%s,\"width\":%d,\"height\":%d}\n",
                JsonString(to_string(image.Format())).c_str(), image.Width(), image.Height());
    return kExitOk;
}

}  // namespace

KESTROVA_CLI_COMMAND(info, "info", "print an image file's format and size as JSON", RunInfo);

}  // namespace kestrova::cli
