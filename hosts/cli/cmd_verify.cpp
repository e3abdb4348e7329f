// kestrova verify REF PROBE: makes the facial image of a reference photo and of a photo to check
// and compares them, as a host does with ImageMode 1 and 2 and VerifyFacialImage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova::cli {

namespace {

constexpr const char* kVerifyUsage =
    "usage: kestrova verify REF PROBE\n"
    "Loads REF as the reference (ImageMode 1) and PROBE as the photo to check (ImageMode 2),\n"
    "makes the facial image of each, compares PROBE against REF and prints one JSON object:\n"
    "  reference, probe     the two paths as given\n"
    "  reference_face       true when a facial image was made of REF\n"
    "  probe_face           true when a facial image was made of PROBE\n"
    "  verification_code    VerificationResultCode: the similarity, or -3002 (no reference\n"
    "                       facial image) or -3003 (no facial image to check)\n"
    "  similarity           0..100, the more alike the higher (a raw similarity of 1 or less\n"
    "                       is reported as it is, down to -320); null when nothing was compared\n"
    "  error                null, or why the command could not run\n"
    "Exit status: 0 compared, 1 a facial image was not made, 2 usage error or a file that\n"
    "cannot be read or loaded.\n";

struct Outcome {
    bool referenceFace = false;
    bool probeFace = false;
    bool compared = false;
    int32_t code = 0;
    std::string error;
};

void Print(const char* reference, const char* probe, const Outcome& o) {
    std::string json =
        "{\"reference\":" + JsonString(reference) + ",\"probe\":" + JsonString(probe) +
        ",\"reference_face\":" + (o.referenceFace ? "true" : "false") +
        ",\"probe_face\":" + (o.probeFace ? "true" : "false") + ",\"verification_code\":";
    json += o.compared || o.code != 0 ? std::to_string(o.code) : "null";
    json += ",\"similarity\":";
    json += o.compared ? std::to_string(o.code) : "null";
    json += ",\"error\":";
    json += o.error.empty() ? "null" : JsonString(o.error);
    json += "}\n";
    std::fputs(json.c_str(), stdout);
}

// Checks that path names a readable file; the reason otherwise.
std::string Unreadable(const char* path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::string(path) + ": is a directory";
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return std::string(path) + ": " + std::strerror(errno);
    std::fclose(f);
    return {};
}

bool LoadAndNormalize(CActiveKestrovaCtrl& ctrl, short imageMode, const char* path, bool& face) {
    std::error_code ec;
    ctrl.m_imageMode = imageMode;
    ctrl.m_silentMode = true;
    ctrl.m_inputImageURL = std::filesystem::absolute(path, ec).string();
    if (ec || !ctrl.ImageLoadURL()) return false;
    face = ctrl.MakeFacialImage();
    return true;
}

int RunVerify(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kVerifyUsage, stdout);
        return kExitOk;
    }
    if (argc != 3) {
        std::fputs(kVerifyUsage, stderr);
        return kExitUsage;
    }
    const char* reference = argv[1];
    const char* probe = argv[2];
    Outcome o;
    for (const char* path : {reference, probe}) {
        o.error = Unreadable(path);
        if (!o.error.empty()) {
            Print(reference, probe, o);
            return kExitUsage;
        }
    }
    if (!ModuleStartup()) {
        o.error = "Kestrova Initialization Fail";
        Print(reference, probe, o);
        return kExitFailed;
    }

    int status = kExitOk;
    {
        // Both controls exist before either stores a facial image: a new control clears the
        // shared stores' filled flags.
        HeadlessSite referenceSite(false), probeSite(false);
        CActiveKestrovaCtrl referenceCtrl, probeCtrl;
        referenceCtrl.SetSite(&referenceSite);
        probeCtrl.SetSite(&probeSite);
        if (!LoadAndNormalize(referenceCtrl, 1, reference, o.referenceFace)) {
            o.error = std::string(reference) + ": cannot load the photo";
            status = kExitUsage;
        } else if (!LoadAndNormalize(probeCtrl, 2, probe, o.probeFace)) {
            o.error = std::string(probe) + ": cannot load the photo";
            status = kExitUsage;
        } else {
            o.code = probeCtrl.VerifyFacialImage();
            o.compared = o.code != kVerificationNoReference && o.code != kVerificationNoProbe;
            if (!o.referenceFace || !o.probeFace) status = kExitFailed;
        }
    }
    Print(reference, probe, o);
    ModuleShutdown();
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(verify, "verify", "compare the faces of two photos", RunVerify);

}  // namespace kestrova::cli
