// Soak run: one process and one control register many photos in a row, as a desk does over a
// day (load from a local path, MakeFacialImage, Determination, ImageSaveURL to a local path), and
// the resident memory is printed after 100, 1000, 5000 and 10000 registrations. Resident memory
// that still grows after the first hundred is a leak or an unbounded cache.
//
//   soak_bench [--count N] [--portraits K]
//
// The photos are samples/astronaut.png (scripts/sample.sh) and, when the shared face data is
// there, the first K (default 8) close-up portraits of ../shared/data/portraits/helen, read in
// place. A report, not a timed test: it asserts nothing and exits 1 only when no photo is found.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Determination.h"
#include "hosts/cli/HeadlessSite.h"

namespace {

namespace fs = std::filesystem;

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the program holds from the allocator: growth here is a leak or a cache; growth of the
// resident size alone is the allocator's fragmentation.
long HeapInUseKiB() {
    const struct mallinfo2 m = ::mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

std::vector<std::string> Photos(size_t portraits) {
    std::vector<std::string> photos;
    const fs::path sample = fs::path(KESTROVA_SOURCE_DIR) / "samples/astronaut.png";
    if (fs::exists(sample)) photos.push_back(sample.string());
    const fs::path helen = fs::path(KESTROVA_SHARED_DATA_DIR) / "portraits/helen";
    std::error_code ec;
    std::vector<std::string> found;
    if (fs::is_directory(helen, ec))
        for (const auto& entry : fs::directory_iterator(helen, ec))
            if (entry.path().extension() == ".jpg") found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    found.resize(std::min(found.size(), portraits));
    photos.insert(photos.end(), found.begin(), found.end());
    return photos;
}

}  // namespace

int main(int argc, char** argv) {
    long count = 10000;
    size_t portraits = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count")) count = std::atol(argv[i + 1]);
        if (!std::strcmp(argv[i], "--portraits")) portraits = size_t(std::atol(argv[i + 1]));
    }
    const std::vector<std::string> photos = Photos(portraits);
    if (photos.empty()) {
        std::fprintf(stderr, "soak: no photo (run scripts/sample.sh)\n");
        return 1;
    }

    // Temporary image files, the debug copy and the saved faces stay in a folder of this run.
    char pattern[] = "/tmp/kestrova-soak-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        std::perror("soak: mkdtemp");
        return 1;
    }
    const fs::path work = made;
    ::setenv("XDG_DOCUMENTS_DIR", work.c_str(), 1);
    kestrova::SetDebugCopyFolder(work.string());
    if (!kestrova::ModuleStartup()) {
        std::fprintf(stderr, "soak: the engine did not start\n");
        return 1;
    }

    kestrova::HeadlessSite site(false);
    auto control = std::make_unique<kestrova::CActiveKestrovaCtrl>();
    kestrova::CActiveKestrovaCtrl& ctrl = *control;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;  // a message box per rejected photo would only fill the site's log
    ctrl.m_outputImageURL = (work / "face.jpg").string();

    std::printf("soak: %zu photos, %ld registrations, resident memory at start %ld KiB\n",
                photos.size(), count, ResidentKiB());
    const auto start = std::chrono::steady_clock::now();
    long loaded = 0, made_faces = 0, accepted = 0, saved = 0;
    long firstHundred = 0, firstHeap = 0;
    for (long n = 1; n <= count; ++n) {
        ctrl.m_inputImageURL = photos[size_t(n - 1) % photos.size()];
        if (ctrl.ImageLoadURL()) {
            ++loaded;
            if (ctrl.MakeFacialImage()) ++made_faces;
            if (ctrl.Determination() == kestrova::kDeterminationOk) ++accepted;
            if (ctrl.ImageSaveURL()) ++saved;
        }
        if (n == 100 || n == 1000 || n == 5000 || n == 10000 || n == count) {
            const long rss = ResidentKiB();
            const long heap = HeapInUseKiB();
            if (n == 100) {
                firstHundred = rss;
                firstHeap = heap;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf(
                "soak: after %6ld  resident %7ld KiB (%+ld since 100)  heap in use %7ld KiB (%+ld "
                "since 100)  %.1f ms each\n",
                n, rss, rss - firstHundred, heap, heap - firstHeap, 1000.0 * seconds / n);
            std::fflush(stdout);
        }
    }
    std::printf("soak: loaded %ld, faces made %ld, accepted %ld, saved %ld; messages %zu\n", loaded,
                made_faces, accepted, saved, site.messages().size());
    control.reset();  // before the module lets go of the shared stores
    kestrova::ModuleShutdown();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
