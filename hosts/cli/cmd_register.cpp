// kestrova register PHOTO: loads one photo into a control, makes its facial image, judges it and
// (with -o) saves the facial JPEG, printing the outcome as one JSON object.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/HeadlessSite.h"
#include "transfer/Download.h"

namespace kestrova::cli {

namespace {

constexpr const char* kUsage =
    "usage: kestrova register PHOTO [-o OUT.jpg] [--mode N] [--set NAME=VALUE]... "
    "[--keep-rejected]\n"
    "\n"
    "Loads PHOTO (a file, or an http/https URL), finds the face and both pupils, makes the\n"
    "120 x 160 facial image, judges whether it suits registration and prints one JSON object:\n"
    "  photo               PHOTO as given\n"
    "  width, height       the photo's size in pixels as loaded (null when it did not load)\n"
    "  detection_code      DetectionResultCode: 0 a facial image was made, -1002 no face found\n"
    "  face_found          true when a facial image was made\n"
    "  left_eye, right_eye the pupils [x, y] in pixels of the photo as loaded (x to the right,\n"
    "                      y down; left_eye is the one on the left of the picture); null without\n"
    "                      a face\n"
    "  score               DeterminationResultScore (may fall below 0); null without a face\n"
    "  determination_code  DeterminationResultCode: 0 accepted, -2002 not accepted (low score or\n"
    "                      framing), -2003 background, -2004 symmetry, -2005 crown; null\n"
    "                      without a face\n"
    "  accepted            true when the determination code is 0\n"
    "  failed_checks       the suitability checks that failed, of \"framing\", \"background\",\n"
    "                      \"symmetry\", \"crown\"\n"
    "  output              the facial JPEG written (with the normalization mark), or null\n"
    "  error               null, or why the command could not run\n"
    "\n"
    "  -o OUT.jpg          save the facial JPEG of an accepted photo there\n"
    "  --keep-rejected     with -o, save the facial JPEG also when it was not accepted\n"
    "  --mode N            ImageMode: the facial store to fill (0 own, 1 reference, 2 to check,\n"
    "                      3 none); default 0\n"
    "  --set NAME=VALUE    set a property of the control first (as 'kestrova run --set');\n"
    "                      SilentMode is on unless set otherwise\n"
    "\n"
    "Exit status: 0 accepted; 1 no facial image was made, it was not accepted, or the engine did\n"
    "not start; 2 a usage error, or a photo or output that cannot be read or written.\n";

struct Options {
    std::string photo;
    std::string output;
    bool keepRejected = false;
    short mode = 0;
    std::vector<std::pair<std::string, std::string>> sets;
};

struct Outcome {
    bool loaded = false;
    int width = 0, height = 0;
    short detectionCode = kDetectionNoPhoto;
    bool face = false;
    EnginePoint left, right;
    bool judged = false;
    short score = 0;
    short determinationCode = 0;
    std::vector<const char*> failed;
    std::string output;
    std::string error;
};

std::string Point(const EnginePoint& p) {
    return "[" + std::to_string(p.x) + "," + std::to_string(p.y) + "]";
}

void Print(const Options& opt, const Outcome& o) {
    std::string j = "{\"photo\":" + JsonString(opt.photo);
    j += ",\"width\":" + (o.loaded ? std::to_string(o.width) : std::string("null"));
    j += ",\"height\":" + (o.loaded ? std::to_string(o.height) : std::string("null"));
    j +=
        ",\"detection_code\":" + (o.loaded ? std::to_string(o.detectionCode) : std::string("null"));
    j += std::string(",\"face_found\":") + (o.face ? "true" : "false");
    j += ",\"left_eye\":" + (o.face ? Point(o.left) : std::string("null"));
    j += ",\"right_eye\":" + (o.face ? Point(o.right) : std::string("null"));
    j += ",\"score\":" + (o.judged ? std::to_string(o.score) : std::string("null"));
    j += ",\"determination_code\":" +
         (o.judged ? std::to_string(o.determinationCode) : std::string("null"));
    j += std::string(",\"accepted\":") +
         (o.judged && o.determinationCode == kDeterminationOk ? "true" : "false");
    j += ",\"failed_checks\":[";
    for (std::size_t k = 0; k < o.failed.size(); ++k)
        j += std::string(k ? "," : "") + "\"" + o.failed[k] + "\"";
    j += "],\"output\":" + (o.output.empty() ? std::string("null") : JsonString(o.output));
    j += ",\"error\":" + (o.error.empty() ? std::string("null") : JsonString(o.error)) + "}\n";
    std::fputs(j.c_str(), stdout);
    std::fflush(stdout);
}

bool IsUrl(const std::string& s) {
    return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

// Empty when path names a readable regular file; the reason otherwise.
std::string Unreadable(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return path + ": is a directory";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return path + ": " + std::strerror(errno);
    std::fclose(f);
    return {};
}

// Parses the arguments; false (with a message on stderr) on a usage error.
bool Parse(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrova register: %s needs a value\n", a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (a == "-o" || a == "--output") {
            if (!value(opt.output)) return false;
        } else if (a == "--keep-rejected") {
            opt.keepRejected = true;
        } else if (a == "--mode") {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || n < -32768 || n > 32767) {
                std::fprintf(stderr, "kestrova register: --mode wants a number, not \"%s\"\n",
                             v.c_str());
                return false;
            }
            opt.mode = short(n);
        } else if (a == "--set") {
            std::string v;
            if (!value(v)) return false;
            const std::size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "kestrova register: --set wants NAME=VALUE, not \"%s\"\n",
                             v.c_str());
                return false;
            }
            opt.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "kestrova register: unknown option %s\n", a.c_str());
            return false;
        } else if (opt.photo.empty()) {
            opt.photo = a;
        } else {
            std::fprintf(stderr, "kestrova register: one photo at a time (have \"%s\")\n",
                         a.c_str());
            return false;
        }
    }
    if (opt.photo.empty()) {
        std::fprintf(stderr, "kestrova register: no photo given\n");
        return false;
    }
    return true;
}

// Sets one property by name through the dispatch table; the reason when it cannot.
std::string SetProperty(CActiveKestrovaCtrl& ctrl, const std::string& name,
                        const std::string& value) {
    const DispatchMember* m = FindMember(name);
    if (!m) return "--set: unknown property \"" + name + "\"";
    std::vector<Variant> args{Variant::String(value)};
    const DispatchError e = Invoke(ctrl, m->dispid, InvokeKind::kPut, args, nullptr);
    if (e != DispatchError::kOk) return "--set " + name + ": cannot take \"" + value + "\"";
    return {};
}

// The pupils of face result 0 in pixels of the photo as loaded.
void Pupils(const CActiveKestrovaCtrl& ctrl, Outcome& o) {
    const WorkingImage& w = GetWorkingImage();
    if (ctrl.m_normalizedImage && w.width == kFacialWidth && w.height == kFacialHeight) {
        // A facial image taken over as it is: its eyes sit where the layout puts them.
        o.left = {44, 80};
        o.right = {76, 80};
        return;
    }
    const int k = ctrl.m_photo.Width() > 0 ? std::max(1, w.width / ctrl.m_photo.Width()) : 1;
    const FaceResult& r = GetFaceResult(0);
    o.left = {r.leftEye.x / k, r.leftEye.y / k};
    o.right = {r.rightEye.x / k, r.rightEye.y / k};
}

int Register(const Options& opt, Outcome& o) {
    std::string local = opt.photo;
    std::string downloaded;
    if (IsUrl(opt.photo)) {
        if (!DownloadImageFile(opt.photo, downloaded).ok()) {
            o.error = opt.photo + ": cannot download the photo";
            return kExitUsage;
        }
        local = downloaded;
    } else {
        o.error = Unreadable(opt.photo);
        if (!o.error.empty()) return kExitUsage;
    }
    struct RemoveOnExit {
        std::string path;
        ~RemoveOnExit() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } cleanup{downloaded};

    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(local, ec).string();
    std::string outputAbsolute;
    if (!opt.output.empty()) outputAbsolute = std::filesystem::absolute(opt.output, ec).string();
    if (ec) {
        o.error = "cannot make an absolute path: " + ec.message();
        return kExitUsage;
    }

    HeadlessSite site(true);  // message boxes, if any are let through, go to stderr
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_imageMode = opt.mode;
    for (const auto& [name, value] : opt.sets) {
        o.error = SetProperty(ctrl, name, value);
        if (!o.error.empty()) return kExitUsage;
    }
    // An absolute path is a local file to the control, never a name on the web server.
    ctrl.m_inputImageURL = absolute;
    if (!ctrl.ImageLoadURL()) {
        o.error = opt.photo + ": cannot load the photo";
        return kExitUsage;
    }
    o.loaded = true;
    o.width = ctrl.m_photo.Width();
    o.height = ctrl.m_photo.Height();

    o.face = ctrl.MakeFacialImage();
    o.detectionCode = ctrl.m_detectionResultCode;
    if (!o.face) return kExitFailed;
    Pupils(ctrl, o);

    const FacialStore* store = ctrl.SelectedStore(ctrl.m_imageMode);
    if (store && store->filled) {
        ctrl.Determination();
        o.judged = true;
        o.score = ctrl.m_determinationResultScore;
        o.determinationCode = ctrl.m_determinationResultCode;
        if (!g_bFramingOk) o.failed.push_back("framing");
        if (!g_bBackgroundOk) o.failed.push_back("background");
        if (!g_bSymmetryOk) o.failed.push_back("symmetry");
        if (!g_bCrownOk) o.failed.push_back("crown");
    }
    const bool accepted = o.judged && o.determinationCode == kDeterminationOk;

    if (!outputAbsolute.empty() && (accepted || opt.keepRejected)) {
        ctrl.m_outputImageURL = outputAbsolute;
        if (!ctrl.ImageSaveURL()) {
            o.error = opt.output + ": cannot write the facial JPEG";
            return kExitUsage;
        }
        o.output = opt.output;
    }
    return accepted ? kExitOk : kExitFailed;
}

int RunRegister(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    Options opt;
    if (!Parse(argc, argv, opt)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (!ModuleStartup()) {
        std::fputs("Kestrova Initialization Fail\n", stderr);
        return kExitFailed;
    }
    Outcome o;
    int status = Register(opt, o);
    Print(opt, o);
    ModuleShutdown();
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(register, "register", "normalize, judge and save the facial image of a photo",
                     RunRegister);

}  // namespace kestrova::cli
