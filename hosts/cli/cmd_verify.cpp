// kestrova verify REF PROBE: makes the facial image of a reference photo and of a photo to check
// and compares them, as a host does with ImageMode 1 and 2 and VerifyFacialImage.
#include <cstdio>
#include <filesystem>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova::cli {

namespace {

// Similarities from this value up are taken as the same person. On training photos, pairs of
// different people reached at most 81 and 27 of 30 same-person pairs reached 100.
constexpr int kSamePersonThreshold = 90;

constexpr const char* kName = "verify";

constexpr const char* kVerifyUsage =
    "Usage: kestrova verify [OPTION]... REF PROBE\n"
    "Load REF as the reference (ImageMode 1) and PROBE as the photo to check (ImageMode 2),\n"
    "make the facial image of each, compare PROBE against REF and print one JSON object:\n"
    "  reference, probe     the two paths as given\n"
    "  reference_face       true when a facial image was made of REF\n"
    "  probe_face           true when a facial image was made of PROBE\n"
    "  same_person          true when the similarity is 90 or more, false below; null when\n"
    "                       nothing was compared\n"
    "  verification_code    VerificationResultCode: the similarity, or -3002 (no reference\n"
    "                       facial image) or -3003 (no facial image to check)\n"
    "  similarity           at most 100, the more alike the higher (may fall far below 0);\n"
    "                       null when nothing was compared\n"
    "  error                null, or why the command could not run (also on stderr)\n"
    "\n"
    "Options:\n"
    "      --described  the described face search and eye finding alone (PrecisePupils off), as\n"
    "                 the control does by default\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 compared, 1 a facial image was not made, 2 usage error or a file that\n"
    "cannot be read or loaded.\n";

const JsonKey kVerifyLayout[] = {
    {"reference", "null"},   {"probe", "null"},       {"reference_face", "false"},
    {"probe_face", "false"}, {"same_person", "null"}, {"verification_code", "null"},
    {"similarity", "null"},  {"error", "null"},
};

struct Outcome {
    bool referenceFace = false;
    bool probeFace = false;
    bool compared = false;
    bool codeSet = false;
    int32_t code = 0;
    std::string error;
};

// The one place that builds verify's JSON object.
std::string VerifyJson(const std::string& reference, const std::string& probe, const Outcome& o) {
    JsonRecord j(kVerifyLayout);
    j.Set("reference", JsonString(reference));
    j.Set("probe", JsonString(probe));
    j.Set("reference_face", o.referenceFace ? "true" : "false");
    j.Set("probe_face", o.probeFace ? "true" : "false");
    if (o.codeSet) j.Set("verification_code", std::to_string(o.code));
    if (o.compared) {
        j.Set("similarity", std::to_string(o.code));
        j.Set("same_person", o.code >= kSamePersonThreshold ? "true" : "false");
    }
    j.Set("error", JsonStringOrNull(o.error));
    return j.Text();
}

// Loads path into ctrl for imageMode and makes its facial image; the reason when the photo
// cannot be read or loaded.
std::string LoadAndNormalize(CActiveKestrovaCtrl& ctrl, short imageMode, const std::string& path,
                             bool precise, bool& face) {
    face = false;
    ctrl.m_precisePupils = precise;
    if (std::string why = Unreadable(path); !why.empty()) return why;
    std::error_code ec;
    ctrl.m_imageMode = imageMode;
    ctrl.m_silentMode = true;
    ctrl.m_inputImageURL = std::filesystem::absolute(path, ec).string();
    if (ec || !ctrl.ImageLoadURL()) return path + ": cannot load the photo";
    face = ctrl.MakeFacialImage();
    return {};
}

int RunVerify(int argc, char** argv) {
    std::vector<std::string> operands;
    bool precise = true;
    const int parsed = ParseOptions(
        argc, argv, {{"described", 0, false}}, kVerifyUsage,
        [&](std::string_view, const char*) {
            precise = false;
            return true;
        },
        operands);
    if (parsed >= 0) return parsed;
    if (operands.size() < 2)
        return UsageError(kName, operands.empty() ? "missing operands: REF PROBE"
                                                  : "missing operand after '" + operands[0] + "'");
    if (operands.size() > 2) return UsageError(kName, "extra operand '" + operands[2] + "'");
    const std::string& reference = operands[0];
    const std::string& probe = operands[1];
    Outcome o;
    auto finish = [&](int status) {
        if (!o.error.empty()) PrintError(kName, o.error);
        std::printf("%s\n", VerifyJson(reference, probe, o).c_str());
        return status;
    };
    if (!ModuleStartup()) {
        o.error = "Kestrova Initialization Fail";
        return finish(kExitFailed);
    }

    int status = kExitOk;
    {
        // Both controls exist before either stores a facial image: a new control clears the
        // shared stores' filled flags.
        HeadlessSite referenceSite(false), probeSite(false);
        CActiveKestrovaCtrl referenceCtrl, probeCtrl;
        referenceCtrl.SetSite(&referenceSite);
        probeCtrl.SetSite(&probeSite);
        // Each photo is tried even when the other fails, so that both _face fields are true.
        const std::string referenceError =
            LoadAndNormalize(referenceCtrl, 1, reference, precise, o.referenceFace);
        const std::string probeError = LoadAndNormalize(probeCtrl, 2, probe, precise, o.probeFace);
        o.error = !referenceError.empty() ? referenceError : probeError;
        if (!o.error.empty()) {
            status = kExitUsage;
        } else {
            o.code = probeCtrl.VerifyFacialImage();
            o.codeSet = true;
            o.compared = o.code != kVerificationNoReference && o.code != kVerificationNoProbe;
            if (!o.referenceFace || !o.probeFace) status = kExitFailed;
        }
    }
    finish(status);
    ModuleShutdown();
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(verify, "verify", "compare the faces of two photos", RunVerify);

}  // namespace kestrova::cli
