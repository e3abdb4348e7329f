// kestrova register PHOTO: loads one photo into a control, makes its facial image, judges it and
// (with -o) saves the facial JPEG, printing the outcome as one JSON object.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "engine/SuitabilityMeasures.h"
#include "hosts/cli/CheckMeasures.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/DiagnosticsFields.h"
#include "hosts/cli/HeadlessSite.h"
#include "imaging/Exif.h"
#include "imaging/RotationCheck.h"
#include "transfer/Download.h"
#include "transfer/FileUtil.h"

namespace kestrova::cli {

namespace {

namespace fs = std::filesystem;

// The exit statuses here describe what Register and RunRegister return, and the key list what
// RegisterJson sets, so a change to those functions needs the same change in this text.
constexpr const char* kUsage =
    "Usage: kestrova register [OPTION]... PHOTO\n"
    "Load PHOTO (a file, an http/https URL, or - for standard input), find the face and both\n"
    "pupils, make the 120 x 160 facial image, judge whether it suits registration and print one\n"
    "JSON object:\n"
    "  photo               PHOTO as given\n"
    "  run                 \"strict\" (MakeFacialImage and Determination, as a script calls them)\n"
    "                      or \"auto\" (the lenient run of window creation, with --auto)\n"
    "  width, height       the photo's size in pixels as loaded, upright (null when it did not\n"
    "                      load)\n"
    "  detection_code      DetectionResultCode: 0 a facial image was made; no face found gives\n"
    "                      -1002 in the strict run and -1001 in the automatic run (--auto)\n"
    "  face_found          true when a facial image was made\n"
    "  left_eye, right_eye the pupils [x, y] in pixels of the photo as loaded (x to the right,\n"
    "                      y down; left_eye is the one on the left of the picture); null without\n"
    "                      a face\n"
    "  pupils              \"precise\" when the pupil model placed the pupils, \"described\"\n"
    "                      when eye finding's own pair stands; null without a face\n"
    "  turn                0, or 90, 180, 270: the clockwise turn that set the photo upright\n"
    "                      for the face search (a photo whose EXIF orientation was lost);\n"
    "                      null without a face\n"
    "  score               DeterminationResultScore (may fall below 0); null without a face\n"
    "  determination_code  DeterminationResultCode: 0 accepted, -2002 not accepted (low score or\n"
    "                      framing), -2003 background, -2004 symmetry, -2005 crown; null\n"
    "                      without a face\n"
    "  accepted            true when the determination code is 0\n"
    "  failed_checks       the suitability checks that failed, of \"framing\", \"background\",\n"
    "                      \"symmetry\", \"crown\"\n"
    "  checks              what each check measured, beside the limits it holds the values to\n"
    "                      (see the README); null without a judgement\n"
    "  diagnostics         measures of the face (eye distance, sharpness, exposure, roll, faces\n"
    "                      seen, colour; see the README); null without a judgement\n"
    "  output              the facial JPEG written (with the normalization mark), or null\n"
    "  error               null, or why the command could not run (also on stderr)\n"
    "\n"
    "Options:\n"
    "  -o, --output=OUT.jpg     save the facial JPEG of an accepted photo there (never over\n"
    "                           PHOTO itself); - writes it to standard output and the JSON\n"
    "                           object to standard error; a name ending in another image\n"
    "                           format's extension (.png, .gif, ...) is refused\n"
    "  -n, --no-clobber         never replace an existing OUT: it is an error instead\n"
    "      --keep-rejected      with -o, save the facial JPEG also when it was not accepted\n"
    "      --explain=OUT.png    draw the facial image with the regions each check measured,\n"
    "                           green where the check passed and red where it failed\n"
    "      --auto               the run a page gets when its window is created with\n"
    "                           InputImageURL set: a finer face scan, and a facial image from\n"
    "                           the best eye pair even when no pair passed the tests\n"
    "      --described          the described face search and eye finding alone, as the\n"
    "                           control does by default (PrecisePupils off): no second chance\n"
    "                           for a photo without a face, no pupil model\n"
    "      --no-orient          take the pixels as stored, ignoring the EXIF orientation\n"
    "                           (by default a turned or mirrored JPEG is made upright first)\n"
    "      --mode=N             ImageMode: the facial store to fill (0 own, 1 reference, 2 to\n"
    "                           check, 3 none); default 0\n"
    "      --set=NAME=VALUE     set a property of the control first (as 'kestrova run --set');\n"
    "                           SilentMode is on unless set otherwise\n"
    "      --set-file=NAME=FILE set a property to FILE's content (one trailing newline\n"
    "                           dropped), to keep a value such as LoginPW off the command line\n"
    "      --timeout=SECONDS    give up a download that takes longer (default 60)\n"
    "  -q, --quiet              print no error message on stderr (the JSON still has it)\n"
    "  -h, --help               display this help and exit\n"
    "      --version            output version information and exit\n"
    "\n"
    "Environment:\n"
    "  KESTROVA_LOGINPW         when set, the LoginPW property, set before any --set\n"
    "\n"
    "Exit status: 0 accepted; 1 no facial image was made, it was not accepted, the engine did\n"
    "not start, or memory ran out (the error says so); 2 a usage error, or a photo or output\n"
    "that cannot be read, downloaded or written (the error says why).\n";

constexpr const char* kName = "register";

// What the command line asks for. Parse fills it and the rest of the run reads it; the initial
// values are the behaviour without options.
struct Options {
    std::string photo;
    std::string output;
    std::string explain;
    bool keepRejected = false;
    bool autoRun = false;
    bool precise = true;
    bool orient = true;
    bool noClobber = false;
    bool quiet = false;
    short mode = 0;
    // Property names and values in the order they are applied. Parse puts the one from the
    // environment first, so a later --set of the same name overrides it.
    std::vector<std::pair<std::string, std::string>> sets;
};

// What the run has found so far. Register fills it step by step and may return early, so the flags
// loaded, face and judged tell RegisterJson which groups of values are real and which still hold
// their initial value.
struct Outcome {
    bool loaded = false;
    int width = 0, height = 0;
    // Printed once loaded is true, so this starting value does not reach the JSON of a photo that
    // failed to load.
    short detectionCode = kDetectionNoPhoto;
    bool face = false;
    EnginePoint left, right;
    bool precisePupils = false;
    int turn = 0;
    bool judged = false;
    short score = 0;
    short determinationCode = 0;
    // Points at string literals, so nothing here owns or frees the names.
    std::vector<const char*> failed;
    std::string diagnostics;  // a JSON object, empty without a judgement
    std::string checks;       // a JSON object, empty without a judgement
    std::string output;
    std::string error;
};

// Formats a point as a JSON array: x 44 and y 80 give [44,80].
std::string Point(const EnginePoint& p) {
    // Appended, not `"[" + ...`: GCC 12 misreads that as an overlapping copy (-Wrestrict).
    std::string text(1, '[');
    text += std::to_string(p.x);
    text += ',';
    text += std::to_string(p.y);
    text += ']';
    return text;
}

// The one place that builds register's JSON object.
std::string RegisterJson(const Options& opt, const Outcome& o) {
    // Keys that are not set below keep the layout's own value, which is how the nulls promised in
    // the usage text come about. Set takes ready JSON text, so strings must arrive already quoted,
    // either through JsonString or with the quotes written out.
    JsonRecord j(kRegisterLayout);
    j.Set("photo", JsonString(opt.photo));
    j.Set("run", opt.autoRun ? "\"auto\"" : "\"strict\"");
    if (o.loaded) {
        j.Set("width", std::to_string(o.width));
        j.Set("height", std::to_string(o.height));
        j.Set("detection_code", std::to_string(o.detectionCode));
    }
    j.Set("face_found", o.face ? "true" : "false");
    if (o.face) {
        j.Set("left_eye", Point(o.left));
        j.Set("right_eye", Point(o.right));
        j.Set("pupils", o.precisePupils ? "\"precise\"" : "\"described\"");
        j.Set("turn", std::to_string(o.turn));
    }
    if (o.judged) {
        j.Set("score", std::to_string(o.score));
        j.Set("determination_code", std::to_string(o.determinationCode));
    }
    // Testing judged is essential: determinationCode starts at 0, the code for acceptance, so a
    // photo that was not judged would otherwise be printed as accepted.
    j.Set("accepted", o.judged && o.determinationCode == kDeterminationOk ? "true" : "false");
    std::string failed = "[";
    // The comma goes before each name except the first, giving for example ["framing","crown"],
    // and [] when nothing failed.
    for (std::size_t k = 0; k < o.failed.size(); ++k)
        failed += std::string(k ? "," : "") + JsonString(o.failed[k]);
    j.Set("failed_checks", failed + "]");
    // An empty text is not valid JSON, so without a judgement the key is left alone instead of
    // being set to it.
    if (!o.diagnostics.empty()) j.Set("diagnostics", o.diagnostics);
    if (!o.checks.empty()) j.Set("checks", o.checks);
    j.Set("output", JsonStringOrNull(o.output));
    j.Set("error", JsonStringOrNull(o.error));
    return j.Text();
}

// A private folder for the copies this run makes (standard input, the upright photo); removed
// with everything in it when the run ends.
class ScratchFolder {
  public:
    // The error_code form keeps a failed removal from throwing out of the destructor, and the test
    // skips runs that made no folder.
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // Empty on failure.
    fs::path Get() {
        // The folder is made on the first call and shared by later ones, so the names used in it
        // (stdin, photo.jpg, face.jpg) must stay different. After a failure path_ is still empty,
        // and the next call tries again.
        if (path_.empty()) {
            std::error_code ec;
            std::string templ = (fs::temp_directory_path(ec) / "kestrova-XXXXXX").string();
            // mkdtemp replaces the six X characters in the string's own buffer and creates the
            // folder for this user alone, so templ holds the real name afterwards.
            if (::mkdtemp(templ.data())) path_ = templ;
        }
        return path_;
    }

  private:
    // Empty until a folder exists, which is also how the destructor knows whether there is
    // something to remove.
    fs::path path_;
};

// Copies standard input into the scratch folder; the file, or empty with the reason in error.
std::string StdinToFile(ScratchFolder& scratch, std::string& error) {
    const fs::path dir = scratch.Get();
    if (dir.empty()) {
        error = "cannot make a temporary folder";
        return {};
    }
    const fs::path file = dir / "stdin";
    std::ofstream out(file, std::ios::binary);
    // Inserting a stream buffer that yields no characters sets the failbit of out, so empty
    // standard input ends in the error below, just like a failed write.
    out << std::cin.rdbuf();
    // Pushes the buffered bytes out before the test, so that a full disk is noticed here and not
    // after the name has been returned.
    out.flush();
    if (!out || std::cin.bad()) {
        error = "-: cannot read the photo from standard input";
        return {};
    }
    return file.string();
}

// The upright copy of a JPEG stored turned or mirrored (through RotationCheck, on a copy in the
// scratch folder so that nothing is written beside the photo), or the photo itself.
std::string Upright(const std::string& local, ScratchFolder& scratch) {
    // Every failure in this function falls back to the given file: the run then goes on with the
    // pixels as stored instead of ending in an error.
    int orientation = 0;
    if (std::FILE* f = std::fopen(local.c_str(), "rb")) {
        if (!ReadExifOrientation(f, orientation)) orientation = 0;
        std::fclose(f);
    }
    // 0 means no orientation was read and 1 means upright, so neither needs a copy; values above 8
    // are outside the EXIF range. Orientation 6, for example, goes on to be turned.
    if (orientation < 2 || orientation > 8) return local;
    const fs::path dir = scratch.Get();
    if (dir.empty()) return local;
    const fs::path copy = dir / "photo.jpg";
    std::error_code ec;
    // Copying a file onto itself would fail, so that case is skipped. A photo from standard input
    // is named stdin in the same folder and is therefore still copied.
    if (fs::path(local) != copy) {
        fs::copy_file(local, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) return local;
    }
    // The result is used once it names an existing regular file; an empty name or a missing file
    // leaves the photo as it was.
    const std::string turned = RotationCheck(copy.string());
    if (turned.empty() || !fs::is_regular_file(turned, ec)) return local;
    return turned;
}

// Parses the arguments; an exit status to end with, or -1 to go on.
int Parse(int argc, char** argv, Options& opt) {
    // Read before the options, so that the secret is the first entry in sets and an explicit --set
    // or --set-file can replace it.
    if (const char* secret = std::getenv(kSecretEnvironment))
        opt.sets.emplace_back(std::string(kSecretProperty), secret);
    std::vector<std::string> operands;
    // The callback gets one option at a time and returns false after reporting a bad value. A
    // status of 0 or more ends the command, whether from help, version or an error.
    const int status = ParseOptions(
        argc, argv,
        {{"output", 'o', true},
         {"no-clobber", 'n', false},
         {"explain", 0, true},
         {"quiet", 'q', false},
         {"timeout", 0, true},
         {"keep-rejected", 0, false},
         {"auto", 0, false},
         {"described", 0, false},
         {"no-orient", 0, false},
         {"mode", 0, true},
         {"set", 0, true},
         {"set-file", 0, true}},
        kUsage,
        [&](std::string_view name, const char* value) {
            if (name == "output") {
                opt.output = value;
            } else if (name == "explain") {
                opt.explain = value;
            } else if (name == "no-clobber") {
                opt.noClobber = true;
            } else if (name == "quiet") {
                opt.quiet = true;
            } else if (name == "timeout") {
                if (!ApplyTimeout(kName, value)) return false;
            } else if (name == "keep-rejected") {
                opt.keepRejected = true;
            } else if (name == "auto") {
                opt.autoRun = true;
            } else if (name == "described") {
                opt.precise = false;
            } else if (name == "no-orient") {
                opt.orient = false;
            } else if (name == "mode") {
                const std::string v = value;
                // Exactly one digit is accepted, so "03", "+1" and an empty value are refused. The
                // subtraction below then turns '2' into 2.
                if (v.size() != 1 || v[0] < '0' || v[0] > '3') {
                    UsageError(kName, "invalid argument '" + v +
                                          "' for '--mode' (0 own, 1 reference, 2 to check, "
                                          "3 none)");
                    return false;
                }
                opt.mode = short(v[0] - '0');
            } else if (name == "set") {
                std::string n, v;
                if (!SplitAssignment(value, n, v)) {
                    UsageError(kName, std::string("--set wants NAME=VALUE, not '") + value + "'");
                    return false;
                }
                opt.sets.emplace_back(n, v);
            } else if (name == "set-file") {
                std::string n, v;
                // An empty reason means success. The value joins the same list as --set, so the
                // two options keep their order on the command line.
                const std::string why = ReadSetFile(value, n, v);
                if (!why.empty()) {
                    UsageError(kName, why);
                    return false;
                }
                opt.sets.emplace_back(n, v);
            }
            return true;
        },
        operands);
    if (status >= 0) return status;
    if (operands.empty()) return UsageError(kName, "missing operand: the photo");
    if (operands.size() > 1)
        return UsageError(kName, "extra operand '" + operands[1] + "' (one photo at a time)");
    opt.photo = operands[0];
    // "-" is standard output and has no extension to judge. A plain name is checked here, before
    // the engine starts, so that a wrong one costs no work.
    if (!opt.output.empty() && opt.output != "-") {
        if (const std::string why = NotAJpegName(opt.output); !why.empty())
            return UsageError(kName, why);
    }
    if (!opt.explain.empty()) {
        // The extension is compared in lower case, so "why.PNG" passes, while "why" and a file
        // named just ".png" have an empty extension and are refused.
        std::string ext = fs::path(opt.explain).extension().string();
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // can be; the cast prevents that.
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".png")
            return UsageError(kName, "'" + opt.explain +
                                         "': the explanation is written as PNG; give a .png name");
    }
    return -1;
}

// Sets one property by name through the dispatch table; the reason when it cannot.
std::string SetProperty(CActiveKestrovaCtrl& ctrl, const std::string& name,
                        const std::string& value) {
    // The value is passed on as text whatever the property's type, and Invoke decides whether it
    // fits. An empty result means the property was set.
    const DispatchMember* m = FindMember(name);
    if (!m) return "--set: unknown property \"" + name + "\"";
    std::vector<Variant> args{Variant::String(value)};
    const DispatchError e = Invoke(ctrl, m->dispid, InvokeKind::kPut, args, nullptr);
    if (e != DispatchError::kOk) return "--set " + name + ": cannot take \"" + value + "\"";
    return {};
}

// The pupils of face result 0 in pixels of the photo as loaded.
void Pupils(const CActiveKestrovaCtrl& ctrl, Outcome& o) {
    // Reads the results of the latest run from shared engine state, so this must follow the facial
    // image step and come before another photo is processed.
    const WorkingImage& w = GetWorkingImage();
    // In this case precisePupils and turn keep their initial values, so the JSON says "described"
    // and 0. The fixed eyes lie 32 pixels apart around x = 60, the middle of the 120 pixel width.
    if (ctrl.m_normalizedImage && w.width == kFacialWidth && w.height == kFacialHeight) {
        // A facial image taken over as it is: its eyes sit where the layout puts them.
        o.left = {44, 80};
        o.right = {76, 80};
        return;
    }
    o.precisePupils = LastFacialImageRun().precisePupils;
    o.turn = LastFacialImageRun().turn;
    // The working image can be an enlargement of the photo, and the eyes are found in its pixels.
    // With a photo 200 wide and a working image 600 wide, k is 3 and an eye at x = 270 is reported
    // at 90. The lower bound of 1 keeps the divisions below from dividing by zero.
    const int k = ctrl.m_photo.Width() > 0 ? std::max(1, w.width / ctrl.m_photo.Width()) : 1;
    const FaceResult& r = GetFaceResult(0);
    o.left = {r.leftEye.x / k, r.leftEye.y / k};
    o.right = {r.rightEye.x / k, r.rightEye.y / k};
}

// Why the control's load failed, for the error.
std::string LoadFailure(const CActiveKestrovaCtrl& ctrl) {
    // The control's own reason is preferred; the general text stands in when it left none.
    return ctrl.m_lastFailure.empty() ? "cannot load the photo" : ctrl.m_lastFailure;
}

// True when writing output would replace the photo itself.
bool IsThePhoto(const std::string& photo, const std::string& output) {
    std::error_code ec;
    // Compares the files themselves, so a hard or symbolic link to the photo is caught under
    // another name. It gives false when the output does not exist yet; the comparison below then
    // catches different spellings of one path, such as "a/../p.jpg" and "p.jpg".
    if (fs::equivalent(photo, output, ec)) return true;
    return fs::absolute(photo, ec).lexically_normal() ==
           fs::absolute(output, ec).lexically_normal();
}

// Takes one photo through the whole run and returns the exit status, leaving its findings in o.
// The source is first reduced to a local file and made upright; the control is then set up, loads
// it and makes the facial image; the pupils are read back, the image is judged, and the
// explanation and the facial JPEG are written last. An early return leaves in o what was known by
// then. Status 2 comes with o.error set, while a missing face or a rejection gives status 1
// without an error text.
int Register(const Options& opt, Outcome& o) {
    // Declared first, so it is destroyed last: its files outlast the control that reads and writes
    // them.
    ScratchFolder scratch;
    std::string local = opt.photo;
    // A downloaded photo stays in a file without a name, read through this process's descriptor,
    // so Ctrl-C at any moment leaves nothing of it in the documents folder.
    LocalCopy downloaded;
    if (opt.photo == "-") {
        local = StdinToFile(scratch, o.error);
        if (local.empty()) return kExitUsage;
    } else if (IsUrl(opt.photo)) {
        const TransferResult fetched = DownloadImage(opt.photo, downloaded);
        if (!fetched.ok()) {
            o.error = opt.photo + ": cannot download the photo: " +
                      (fetched.message.empty() ? to_string(fetched.error) : fetched.message);
            return kExitUsage;
        }
        // The path works while the descriptor is open, so downloaded must live until the control
        // has loaded the photo; as a local of this function it does.
        local = "/proc/self/fd/" + std::to_string(downloaded.fd());
    } else {
        // o.error doubles as the result: empty means the file can be read. The test against
        // overwriting sits in this branch because a download or standard input has no file of the
        // user's to lose.
        o.error = Unreadable(opt.photo);
        if (!o.error.empty()) return kExitUsage;
        if (!opt.output.empty() && IsThePhoto(opt.photo, opt.output)) {
            o.error = opt.output + ": is the photo itself; the facial JPEG would replace it";
            return kExitUsage;
        }
    }
    if (opt.noClobber && !opt.output.empty() && opt.output != "-") {
        // Said before the work; the write itself refuses too, should the name appear meanwhile.
        std::error_code exists;
        // symlink_status does not follow links, so a dangling link at that name counts as existing
        // too.
        if (fs::symlink_status(opt.output, exists).type() != fs::file_type::not_found) {
            o.error = opt.output + ": already exists (not replaced: --no-clobber)";
            return kExitUsage;
        }
    }
    if (opt.orient) local = Upright(local, scratch);

    std::error_code ec;
    const std::string absolute = fs::absolute(local, ec).string();
    // The control saves into the scratch folder; the facial JPEG goes on from there to OUT (or
    // standard output), so that -o - and --no-clobber work on the bytes the control wrote.
    std::string outputAbsolute;
    // The folder is needed even if the photo turns out not to be accepted, so failing to get one
    // ends the run before the engine does its work.
    if (!opt.output.empty()) {
        const fs::path dir = scratch.Get();
        if (dir.empty()) {
            o.error = "cannot make a temporary folder";
            return kExitUsage;
        }
        outputAbsolute = (dir / "face.jpg").string();
    }
    // Still the result of fs::absolute above, since nothing in between writes to ec.
    if (ec) {
        o.error = "cannot make an absolute path: " + ec.message();
        return kExitUsage;
    }

    // The control is given a pointer to site, so site must be declared before it in order to be
    // destroyed after it.
    HeadlessSite site(true);  // message boxes, if any are let through, go to stderr
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    // Order matters from here on. These members are set before the --set values, so that --set
    // SilentMode can still change the first; the input path is assigned after them, so a --set
    // cannot put another photo in place of PHOTO.
    ctrl.m_silentMode = true;
    ctrl.m_imageMode = opt.mode;
    ctrl.m_precisePupils = opt.precise;
    // The first property that cannot be set ends the run; the later ones are not tried.
    for (const auto& [name, value] : opt.sets) {
        o.error = SetProperty(ctrl, name, value);
        if (!o.error.empty()) return kExitUsage;
    }
    // An absolute path is a local file to the control, never a name on the web server.
    ctrl.m_inputImageURL = absolute;
    if (opt.autoRun) {
        // Load, normalize and assess as window creation does.
        ctrl.OnCreateWindow();
        // Window creation is judged by the state it leaves in the control. Running out of memory
        // gives status 1 and a photo that does not load gives 2, as the usage text promises.
        if (!ctrl.m_photo.IsValid() || ctrl.m_outOfMemory) {
            o.error = opt.photo + ": " + LoadFailure(ctrl);
            return ctrl.m_outOfMemory ? kExitFailed : kExitUsage;
        }
        o.face = ctrl.m_detectionResultCode == kDetectionOk;
    } else {
        if (!ctrl.ImageLoadURL()) {
            o.error = opt.photo + ": " + LoadFailure(ctrl);
            return ctrl.m_outOfMemory ? kExitFailed : kExitUsage;
        }
        o.face = ctrl.MakeFacialImage();
        // Checked before the result is used: when memory ran out, a missing facial image says
        // nothing about whether the photo shows a face.
        if (ctrl.m_outOfMemory) {
            o.error = opt.photo + ": " + ctrl.m_lastFailure;
            return kExitFailed;
        }
    }
    // From here the size and detection code are real values. The load failures above return
    // earlier, so their JSON keeps these keys null.
    o.loaded = true;
    o.width = ctrl.m_photo.Width();
    o.height = ctrl.m_photo.Height();
    o.detectionCode = ctrl.m_detectionResultCode;
    // No error text is set, because the photo was processed normally; detection_code in the JSON
    // tells the outcome.
    if (!o.face) return kExitFailed;
    Pupils(ctrl, o);

    // Asks with the control's ImageMode and not opt.mode, since a --set may have changed it.
    // Without a filled store nothing is judged, so the score stays null and the run ends with
    // status 1 although a face was found.
    const FacialStore* store = ctrl.SelectedStore(ctrl.m_imageMode);
    if (store && store->filled) {
        if (!opt.autoRun) ctrl.Determination();  // the automatic run has assessed already
        if (ctrl.m_outOfMemory) {
            o.error = opt.photo + ": " + ctrl.m_lastFailure;
            return kExitFailed;
        }
        o.judged = true;
        o.score = ctrl.m_determinationResultScore;
        o.determinationCode = ctrl.m_determinationResultCode;
        // These flags are globals that belong to the latest assessment, so they are copied right
        // after it. Their order here is the order of failed_checks.
        if (!g_bFramingOk) o.failed.push_back("framing");
        if (!g_bBackgroundOk) o.failed.push_back("background");
        if (!g_bSymmetryOk) o.failed.push_back("symmetry");
        if (!g_bCrownOk) o.failed.push_back("crown");
        o.diagnostics = DiagnosticsJson(MeasureDiagnostics(ctrl));
        // The checks measured again on the facial image as the run was handed it.
        if (store->assessedFrom.size() == store->cells.size()) {
            // The measuring functions get a bare pointer without a length, so the size test above
            // is what vouches for the buffer. When the sizes differ, checks stays null and no
            // explanation is drawn.
            SuitabilityMeasures measures;
            MeasureSuitability(store->assessedFrom.data(), measures);
            o.checks = ChecksJson(measures);
            if (!opt.explain.empty()) {
                // Drawn for accepted and rejected photos alike. An empty buffer means the encoding
                // failed; that or a failed write returns here, before the facial JPEG is saved.
                const std::vector<uint8_t> png = ExplainPng(store->assessedFrom.data(), measures);
                const std::string why = png.empty() ? opt.explain + ": cannot encode the PNG"
                                                    : WriteOutput(opt.explain, png, opt.noClobber);
                if (!why.empty()) {
                    o.error = "cannot write the explanation: " + why;
                    return kExitUsage;
                }
            }
        }
    }
    const bool accepted = o.judged && o.determinationCode == kDeterminationOk;

    // outputAbsolute is empty without -o, so --keep-rejected alone writes nothing.
    if (!outputAbsolute.empty() && (accepted || opt.keepRejected)) {
        ctrl.m_outputImageURL = outputAbsolute;
        std::vector<uint8_t> jpeg;
        // The saved file is read back only if saving succeeded. An empty m_lastFailure therefore
        // points at the reading, which is how the message picks its reason.
        if (!ctrl.ImageSaveURL() || !ReadWholeFile(outputAbsolute, jpeg)) {
            o.error =
                opt.output + ": cannot write the facial JPEG: " +
                (ctrl.m_lastFailure.empty() ? "the copy cannot be read back" : ctrl.m_lastFailure);
            return kExitUsage;
        }
        if (const std::string why = WriteOutput(opt.output, jpeg, opt.noClobber); !why.empty()) {
            o.error = "cannot write the facial JPEG: " + why;
            return kExitUsage;
        }
        // Set after the write has succeeded, so the JSON does not name a file that was not
        // written.
        o.output = opt.output;
    }
    // A rejected photo saved through --keep-rejected still ends with status 1.
    return accepted ? kExitOk : kExitFailed;
}

int RunRegister(int argc, char** argv) {
    Options opt;
    // Comes before ModuleStartup, so help, version and usage errors do not need the engine.
    if (const int status = Parse(argc, argv, opt); status >= 0) return status;
    Outcome o;
    if (!ModuleStartup()) {
        o.error = "Kestrova Initialization Fail";
        PrintError(kName, o.error);
        std::printf("%s\n", RegisterJson(opt, o).c_str());
        return kExitFailed;
    }
    int status;
    try {
        // The control is local to Register, so it is destroyed before ModuleShutdown below,
        // whether Register returns or throws.
        status = Register(opt, o);
    } catch (const std::bad_alloc&) {
        // Whatever the work was, the photo got no verdict: an error, never "no face".
        o = Outcome{};
        o.error = opt.photo + ": " + OutOfMemoryError("while registering the photo");
        status = kExitFailed;
    }
    // --quiet silences just this line; the JSON printed next carries the error regardless.
    if (!o.error.empty() && !opt.quiet) PrintError(kName, o.error);
    // With -o - standard output carries the facial JPEG; the JSON object goes to stderr.
    std::fprintf(opt.output == "-" ? stderr : stdout, "%s\n", RegisterJson(opt, o).c_str());
    std::fflush(stdout);
    ModuleShutdown();
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(register, "register", "normalize, judge and save the facial image of a photo",
                     RunRegister);

}  // namespace kestrova::cli
