// kestrova-facemask: writes the face mask set (the module's BINARY resource 208) to a file.
//   kestrova-facemask OUT.bin
#include <cstdio>

#include "tools/facemask/FaceMaskRule.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrova-facemask OUT.bin\n");
        return 2;
    }
    std::vector<uint8_t> set = kestrova::facemask::BuildFaceMaskSet();
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(set.data(), 1, set.size(), f) == set.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
