// kestrova-web-reference [--precise] PHOTO...: for each photo, what the native build makes of it as
// a script does (ImageLoadURL, MakeFacialImage, Determination; the manual normalization that a
// failed Determination opens is cancelled), one JSON line per photo: the answer the browser tests
// compare the WebAssembly build with. --precise sets PrecisePupils, as the browser's element
// does by default.
// kestrova-web-reference --time N PHOTO: the median milliseconds of those three calls over N
// runs in this process, as {"median_ms":..,"runs":N,"times_ms":[..]} (each run's, in order), for
// the benchmark beside the browser's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/web/FacialDigest.h"

namespace {

bool g_precise = false;

bool Register(kestrova::CActiveKestrovaCtrl& control, const char* photo) {
    control.m_silentMode = true;
    control.m_precisePupils = g_precise;
    control.m_inputImageURL = photo;
    const bool loaded = control.ImageLoadURL();
    if (loaded && control.MakeFacialImage()) control.Determination();
    return loaded;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrova;
    if (!ModuleStartup()) {
        std::fprintf(stderr, "kestrova-web-reference: the engine cannot start\n");
        return 1;
    }
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--precise") {
        g_precise = true;
        ++first;
    }
    if (argc - first == 3 && std::string(argv[first]) == "--time") {
        const int runs = std::max(1, std::atoi(argv[first + 1]));
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            CActiveKestrovaCtrl control;
            const auto start = std::chrono::steady_clock::now();
            Register(control, argv[first + 2]);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::string each;
        for (double m : ms) {
            if (!each.empty()) each += ',';
            each += std::to_string(m);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("{\"median_ms\":%.3f,\"runs\":%d,\"times_ms\":[%s]}\n", ms[ms.size() / 2], runs,
                    each.c_str());
        ModuleShutdown();
        return 0;
    }
    for (int i = first; i < argc; ++i) {
        CActiveKestrovaCtrl control;
        const bool loaded = Register(control, argv[i]);
        std::string json = web::FacialDigestJson(control);
        json.insert(1, "\"loaded\":" + std::string(loaded ? "true" : "false") + ",");
        std::printf("%s\n", json.c_str());
    }
    ModuleShutdown();
    return 0;
}
