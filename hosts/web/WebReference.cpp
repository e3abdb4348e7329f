// kestrova-web-reference PHOTO...: for each photo, what the native build makes of it as a script
// does (ImageLoadURL, MakeFacialImage, Determination), one JSON line per photo with the
// photo's path added: the answer the browser tests compare the WebAssembly build with.
#include <cstdio>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/web/FacialDigest.h"

int main(int argc, char** argv) {
    using namespace kestrova;
    if (!ModuleStartup()) {
        std::fprintf(stderr, "kestrova-web-reference: the engine cannot start\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        CActiveKestrovaCtrl control;
        control.m_silentMode = true;
        control.m_inputImageURL = argv[i];
        const bool loaded = control.ImageLoadURL();
        if (loaded && control.MakeFacialImage()) control.Determination();
        std::string json = web::FacialDigestJson(control);
        json.insert(1, "\"loaded\":" + std::string(loaded ? "true" : "false") + ",");
        std::printf("%s\n", json.c_str());
    }
    ModuleShutdown();
    return 0;
}
