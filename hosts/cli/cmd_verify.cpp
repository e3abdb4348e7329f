// kestrova verify REF PROBE: makes the facial image of a reference photo and of a photo to check
// and compares them, as a host does with ImageMode 1 and 2 and VerifyFacialImage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/HeadlessSite.h"
#include "transfer/TransferError.h"

namespace kestrova::cli {

namespace {

// Similarities from this value up are taken as the same person: the lowest threshold at which at
// most 1 in 1,000 pairs of two people matched on the train photos in the precise mode (55 of
// 96,504 there), matching 75.5 % of 1,905 same-person pairs taken at other times
// (kestrova_verify_threshold).
constexpr int kSamePersonThreshold = 78;
// The same rule on the facial images of the described run alone (--described): 84 of 89,847
// pairs of two people, 76.8 % of 1,890 same-person pairs.
constexpr int kSamePersonThresholdDescribed = 66;

constexpr const char* kName = "verify";

constexpr const char* kVerifyUsage =
    "Usage: kestrova verify [OPTION]... REF PROBE\n"
    "Load REF as the reference (ImageMode 1) and PROBE as the photo to check (ImageMode 2),\n"
    "make the facial image of each, compare PROBE against REF and print one JSON object. Each\n"
    "photo may be a file, an http/https URL, or - (one of them) for standard input.\n"
    "  reference, probe     the two photos as given\n"
    "  reference_face       true when a facial image was made of REF\n"
    "  probe_face           true when a facial image was made of PROBE\n"
    "  same_person          true when the similarity reaches the threshold (default 78),\n"
    "                       false below; null when nothing was compared\n"
    "  verification_code    VerificationResultCode: the similarity, or -3002 (no reference\n"
    "                       facial image) or -3003 (no facial image to check)\n"
    "  similarity           at most 100, the more alike the higher (may fall far below 0);\n"
    "                       null when nothing was compared\n"
    "  error                null, or why the command could not run (also on stderr)\n"
    "\n"
    "Options:\n"
    "      --threshold=N      the similarity from which two faces are the same person (at\n"
    "                         most 100; default 78, at which 1 in 1,000 pairs of two people\n"
    "                         matched on the training photos)\n"
    "      --timeout=SECONDS  give up a download that takes longer (default 60)\n"
    "  -q, --quiet            print no error message on stderr (the JSON still has it)\n"
    "      --described        the described face search and eye finding alone (PrecisePupils\n"
    "                         off), as the control does by default; the default threshold is\n"
    "                         then 66, chosen by the same rule on those facial images\n"
    "  -h, --help             display this help and exit\n"
    "      --version          output version information and exit\n"
    "\n"
    "Exit status: 0 compared, 1 a facial image was not made or memory ran out, 2 usage error\n"
    "or a photo that cannot be read, downloaded or loaded (the error says why).\n";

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
std::string VerifyJson(const std::string& reference, const std::string& probe, const Outcome& o,
                       int threshold) {
    JsonRecord j(kVerifyLayout);
    j.Set("reference", JsonString(reference));
    j.Set("probe", JsonString(probe));
    j.Set("reference_face", o.referenceFace ? "true" : "false");
    j.Set("probe_face", o.probeFace ? "true" : "false");
    if (o.codeSet) j.Set("verification_code", std::to_string(o.code));
    if (o.compared) {
        j.Set("similarity", std::to_string(o.code));
        j.Set("same_person", o.code >= threshold ? "true" : "false");
    }
    j.Set("error", JsonStringOrNull(o.error));
    return j.Text();
}

// Loads path into ctrl for imageMode and makes its facial image; the reason when the photo
// cannot be read or loaded.
// A URL is fetched by the control as it stands; "-" is standard input, copied into a file without
// a name (stdinCopy) that the control reads through this process's descriptor.
std::string LoadAndNormalize(CActiveKestrovaCtrl& ctrl, short imageMode, const std::string& path,
                             bool precise, std::FILE*& stdinCopy, bool& face, bool& outOfMemory) {
    face = false;
    ctrl.m_precisePupils = precise;
    std::string source;
    if (path == "-") {
        stdinCopy = std::tmpfile();
        if (!stdinCopy) return "-: cannot make a temporary file";
        // Held to the download limit, so that an endless stream cannot fill the disk.
        const uint64_t limit = CurrentTransferSettings().maxDownloadBytes;
        uint64_t copied = 0;
        char chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
            copied += n;
            if (limit > 0 && copied > limit)
                return "-: standard input holds more than " + std::to_string(limit >> 20) +
                       " MiB, the largest photo taken";
            if (std::fwrite(chunk, 1, n, stdinCopy) != n) return "-: cannot copy standard input";
        }
        if (std::ferror(stdin) || std::fflush(stdinCopy) != 0)
            return "-: cannot read the photo from standard input";
        source = "/proc/self/fd/" + std::to_string(::fileno(stdinCopy));
    } else if (IsUrl(path)) {
        source = path;
    } else {
        if (std::string why = Unreadable(path); !why.empty()) return why;
        std::error_code ec;
        source = std::filesystem::absolute(path, ec).string();
        if (ec) return path + ": " + ec.message();
    }
    ctrl.m_imageMode = imageMode;
    ctrl.m_silentMode = true;
    ctrl.m_inputImageURL = source;
    if (!ctrl.ImageLoadURL()) {
        outOfMemory = ctrl.m_outOfMemory;
        return path + ": " +
               (ctrl.m_lastFailure.empty() ? "cannot load the photo" : ctrl.m_lastFailure);
    }
    face = ctrl.MakeFacialImage();
    outOfMemory = ctrl.m_outOfMemory;
    if (outOfMemory) return path + ": " + ctrl.m_lastFailure;
    return {};
}

int RunVerify(int argc, char** argv) {
    std::vector<std::string> operands;
    int threshold = -1001;  // below any allowed value: the default of the mode
    bool quiet = false;
    bool precise = true;
    const int parsed = ParseOptions(
        argc, argv,
        {{"threshold", 0, true},
         {"timeout", 0, true},
         {"quiet", 'q', false},
         {"described", 0, false}},
        kVerifyUsage,
        [&](std::string_view name, const char* value) {
            if (name == "quiet") {
                quiet = true;
            } else if (name == "described") {
                precise = false;
            } else if (name == "timeout") {
                return ApplyTimeout(kName, value);
            } else if (name == "threshold") {
                char* end = nullptr;
                errno = 0;
                const long t = std::strtol(value, &end, 10);
                if (errno || end == value || *end || t > 100 || t < -1000) {
                    UsageError(kName, std::string("invalid argument '") + value +
                                          "' for '--threshold' (a whole number, at most 100)");
                    return false;
                }
                threshold = int(t);
            }
            return true;
        },
        operands);
    if (parsed >= 0) return parsed;
    if (threshold < -1000)
        threshold = precise ? kSamePersonThreshold : kSamePersonThresholdDescribed;
    if (operands.size() < 2)
        return UsageError(kName, operands.empty() ? "missing operands: REF PROBE"
                                                  : "missing operand after '" + operands[0] + "'");
    if (operands.size() > 2) return UsageError(kName, "extra operand '" + operands[2] + "'");
    if (operands[0] == "-" && operands[1] == "-")
        return UsageError(kName, "only one photo can come from standard input");
    const std::string& reference = operands[0];
    const std::string& probe = operands[1];
    Outcome o;
    auto finish = [&](int status) {
        if (!o.error.empty() && !quiet) PrintError(kName, o.error);
        std::printf("%s\n", VerifyJson(reference, probe, o, threshold).c_str());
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
        std::FILE* stdinCopy = nullptr;
        bool referenceMemory = false, probeMemory = false;
        std::string referenceError, probeError;
        try {
            referenceError = LoadAndNormalize(referenceCtrl, 1, reference, precise, stdinCopy,
                                              o.referenceFace, referenceMemory);
            probeError =
                LoadAndNormalize(probeCtrl, 2, probe, precise, stdinCopy, o.probeFace, probeMemory);
        } catch (const std::bad_alloc&) {
            referenceError = OutOfMemoryError("while loading the photos");
            referenceMemory = true;
        }
        if (stdinCopy) std::fclose(stdinCopy);
        o.error = !referenceError.empty() ? referenceError : probeError;
        if (!o.error.empty()) {
            status = referenceMemory || probeMemory ? kExitFailed : kExitUsage;
        } else {
            o.code = probeCtrl.VerifyFacialImage();
            if (probeCtrl.m_outOfMemory) {
                o.error = probeCtrl.m_lastFailure;
                status = kExitFailed;
            } else {
                o.codeSet = true;
                o.compared = o.code != kVerificationNoReference && o.code != kVerificationNoProbe;
                if (!o.referenceFace || !o.probeFace) status = kExitFailed;
            }
        }
    }
    finish(status);
    ModuleShutdown();
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(verify, "verify", "compare the faces of two photos", RunVerify);

}  // namespace kestrova::cli
