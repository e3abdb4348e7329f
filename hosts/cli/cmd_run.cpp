// kestrova run: drives one control like a script host. Property sets, gets and method calls run
// in the order of the command line, each printing one JSON object on stdout.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "control/Persistence.h"
#include "control/Registry.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova::cli {
namespace {

// Turns the command line into an ordered list of steps and runs them one by one against a control,
// printing results as JSON and problems on stderr. RunCommand parses the options into Step values,
// picks a Target and hands both to RunSteps, which returns the exit status. LinkedTarget calls a
// control held as a member, while RegisteredTarget creates one by ProgID and works through its
// interface pointers, so RunSteps need not know which it has. Member names are looked up in the
// linked dispatch table in both cases, and the resulting DISPID is what reaches the control. The
// site has to exist before the target and outlive it, because the control is given its address.
constexpr const char* kUsage =
    "Usage: kestrova run [OPTION]...\n"
    "Create one control and run the steps in the order given, as a script host would.\n"
    "\n"
    "Options:\n"
    "      --props=FILE        load saved state: a Name=Value file (as --save-state writes) or a\n"
    "                          binary state (as --save-stream writes)\n"
    "      --set=NAME=VALUE    set a property; the value is converted to its type (\"5\" to a\n"
    "                          short, TRUE/FALSE or a number to a bool, decimal or &H/0x hex to\n"
    "                          a colour)\n"
    "      --set-file=NAME=FILE  set a property to FILE's content (one trailing newline\n"
    "                          dropped), to keep a value such as LoginPW off the command line\n"
    "      --call=METHOD[=ARG] call a method (RotationCheck takes its one argument after \"=\")\n"
    "      --get=NAME          print a property (LoginPW is printed as \"***\" when set)\n"
    "      --save-state=FILE   write the properties as a Name=Value file (LoginPW is saved\n"
    "                          empty)\n"
    "      --save-stream=FILE  write the properties as a binary state\n"
    "      --list              print every property and method with its DISPID and type\n"
    "      --check             stop with exit status 1 at the first call that answers FALSE\n"
    "                          (ImageLoadURL, ImageSaveURL, MakeFacialImage, ManualDlg) or a\n"
    "                          failure code (Determination -2002 to -2005, VerifyFacialImage\n"
    "                          -3002 or -3003), saying why on stderr\n"
    "      --registered        create the control as a host does: by its ProgID through the\n"
    "                          registry (see 'kestrova regsvr') and the module's class factory,\n"
    "                          and run every step through its dispatch and persistence\n"
    "                          interfaces\n"
    "      --described         leave PrecisePupils off, as the control's own default: this\n"
    "                          host sets it TRUE before the first step otherwise\n"
    "  -h, --help              display this help and exit\n"
    "      --version           output version information and exit\n"
    "\n"
    "Environment:\n"
    "  KESTROVA_LOGINPW        when set, LoginPW is set to it before the first step\n"
    "\n"
    "Names are case-insensitive. stdout: one JSON object per step, e.g.\n"
    "  {\"set\":\"ImageMode\",\"value\":1}  {\"get\":\"DeterminationThresholdLow\",\"value\":70}\n"
    "  {\"call\":\"ImageLoadURL\",\"result\":false}\n"
    "A relative InputImageURL or OutputImageURL is a name on the web server (WebServerIP,\n"
    "WebServerPort, DownloadProgram or UploadProgram): a note on stderr says so when a call\n"
    "turns it into a URL; give an absolute path (/...) for a local file.\n"
    "Message boxes of the control go to stderr. Exit status: 0 every step ran; 1 the engine\n"
    "did not start, the registered control could not be created, a state file could not be\n"
    "written, or (with --check) a call failed; 2 a usage error, an unknown name, a bad value,\n"
    "or a state file that cannot be read.\n";

// One kind per action that RunSteps can perform. Options such as --check and --registered have no
// kind, since they change how the run is done and add no step.
enum class StepKind { kProps, kSet, kCall, kGet, kSaveState, kSaveStream, kList };
struct Step {
    StepKind kind;
    std::string name;  // file, property or method
    std::string value;
    // Tells "no value given" from "empty value given": --call=X leaves it false and passes no
    // argument, while --call=X= sets it and passes one empty string.
    bool hasValue = false;
    bool quiet = false;  // a step the user did not write: prints nothing
};

// Renders a value as a JSON token ready to be placed after a colon. Numbers and colours go out
// unquoted as their text form, and strings pass through JsonString, which supplies the quotes and
// escapes.
std::string Json(const Variant& v) {
    switch (v.type()) {
        case VarType::kEmpty:
            return "null";
        case VarType::kBool:
            return v.AsBool() ? "true" : "false";
        case VarType::kShort:
        case VarType::kLong:
        case VarType::kColour:
            return v.ToText();
        case VarType::kString:
            return JsonString(v.AsString());
    }
    // Any type the switch does not name prints as null, so the output line stays valid JSON.
    return "null";
}

// Reports a problem with the user's input and gives back exit status 2, so that a caller can write
// "return Fail(...)". Failures that should end with status 1 do not go through here.
int Fail(const std::string& message) {
    PrintError("run", message);
    return kExitUsage;
}

// Turns a dispatch error into a message that names the member and, where it helps, the option to
// use instead. The value is the text the user typed, not a converted one.
std::string DescribeError(DispatchError e, const DispatchMember* m, const std::string& value) {
    const std::string name = m ? m->name : "?";
    switch (e) {
        case DispatchError::kTypeMismatch:
            // For a method the text that failed to convert was its argument, so the expected type
            // is the argument's; for a property it is the property's own type.
            return name + ": \"" + value + "\" is not a " +
                   to_string(m && m->kind == MemberKind::kMethod ? m->argType : m->type);
        case DispatchError::kOverflow:
            return name + ": " + value + " is out of range for a " + to_string(m->type);
        case DispatchError::kNotAProperty:
            return name + " is a method; use --call";
        case DispatchError::kNotAMethod:
            return name + " is a property; use --get or --set";
        case DispatchError::kBadArgCount:
            // A wrong count has two causes: a one-argument method called without "=VALUE", or a
            // member that takes nothing given a value. The first gets the exact syntax to type.
            if (m && m->kind == MemberKind::kMethod && m->argCount == 1)
                return name + " takes one argument (" + m->argName + "): use --call " + name +
                       "=VALUE";
            return name + " takes no argument";
        case DispatchError::kOk:
        case DispatchError::kUnknownName:
        case DispatchError::kUnknownDispid:
            break;
    }
    // The errors without a special wording end up here and show the general text for the code.
    return name + ": " + to_string(e);
}

// Prints one JSON object per line, built in pieces: the common fields, then an "argument" object
// for members that take one, then the closing brace. Events come from a table of their own and
// follow the properties and methods.
void PrintList() {
    for (const DispatchMember& m : DispatchTable()) {
        std::printf("{\"dispid\":%d,\"name\":%s,\"kind\":\"%s\",\"type\":\"%s\"", int(m.dispid),
                    JsonString(m.name).c_str(),
                    m.kind == MemberKind::kProperty ? "property" : "method", to_string(m.type));
        if (m.argCount)
            std::printf(",\"argument\":{\"name\":%s,\"type\":\"%s\"}",
                        JsonString(m.argName).c_str(), to_string(m.argType));
        std::printf("}\n");
    }
    for (const DispatchEvent& e : EventTable())
        std::printf("{\"dispid\":%d,\"name\":%s,\"kind\":\"event\"}\n", int(e.dispid),
                    JsonString(e.name).c_str());
}

// What the steps act on: a control linked into this program, or one created from the registered
// module and reached only through its interfaces.
class Target {
  public:
    // Virtual because the destructor of RegisteredTarget has interface references to give back.
    virtual ~Target() = default;
    virtual DispatchError Invoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args,
                                 Variant* result) = 0;
    virtual PersistResult LoadState(const std::string& path) = 0;
    virtual PersistResult SaveState(const std::string& path, bool binary) = 0;
    // Why the last load or save failed, when the control is at hand to say it.
    virtual std::string LastFailure() const { return {}; }
};

// Reaches the control by direct C++ calls. The control is a member, so it lives exactly as long as
// the target and can report the text of its last failure.
class LinkedTarget final : public Target {
  public:
    explicit LinkedTarget(Site& site) { control_.SetSite(&site); }
    DispatchError Invoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args,
                         Variant* result) override {
        return kestrova::Invoke(control_, dispid, kind, args, result);
    }
    PersistResult LoadState(const std::string& path) override {
        return LoadStateFile(control_, path);
    }
    PersistResult SaveState(const std::string& path, bool binary) override {
        return SaveStateFile(control_, path, binary);
    }
    std::string LastFailure() const override { return control_.m_lastFailure; }

  private:
    CActiveKestrovaCtrl control_;
};

// Holds four interface pointers to one control, each with its own reference. LastFailure is not
// overridden, as the text is not available through these interfaces, so a failed --check prints
// the answer without a reason.
class RegisteredTarget final : public Target {
  public:
    ~RegisteredTarget() override {
        // Detach the site first: it belongs to the caller, and the control must not keep its
        // address once this target is gone.
        if (site_) site_->SetClientSite(nullptr);
        // Pointers still null are skipped, so this also cleans up after a Create that stopped half
        // way. The casts give the list one common element type.
        for (IUnknownObject* p :
             {static_cast<IUnknownObject*>(site_), static_cast<IUnknownObject*>(bag_),
              static_cast<IUnknownObject*>(stream_), static_cast<IUnknownObject*>(dispatch_)})
            if (p) p->Release();
        // Has to come after the releases, since a module with a live object in it still counts as
        // used.
        FreeUnusedModules();
    }
    // False with *error set when the control cannot be created.
    bool Create(Site& site, std::string* error) {
        // Asks for the dispatch interface first; the other three are then queried from it, so all
        // four belong to the same object.
        const HResult hr = CreateInstanceByProgID(kControlProgID, kIID_IDispatch,
                                                  reinterpret_cast<void**>(&dispatch_), error);
        if (!Succeeded(hr)) {
            *error += " (" + HResultText(hr) + ")";
            return false;
        }
        dispatch_->QueryInterface(kIID_IPersistStream, reinterpret_cast<void**>(&stream_));
        dispatch_->QueryInterface(kIID_IPersistPropertyBag, reinterpret_cast<void**>(&bag_));
        dispatch_->QueryInterface(kIID_IOleObject, reinterpret_cast<void**>(&site_));
        // A null pointer here means that the interface was not offered. The ones already obtained
        // stay in their fields, and the destructor releases them.
        if (!stream_ || !bag_ || !site_) {
            *error = "the registered control lacks its persistence or site interfaces";
            return false;
        }
        // Done last, when every interface is known to be present, so the control is not connected
        // to a site in a failed creation.
        site_->SetClientSite(&site);
        return true;
    }
    DispatchError Invoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args,
                         Variant* result) override {
        // The interface passes its detailed error back through the last argument, which gives
        // RunSteps the same DispatchError values as the linked control does.
        DispatchError e = DispatchError::kOk;
        dispatch_->Invoke(dispid, kind, args.data(), args.size(), result, &e);
        return e;
    }
    PersistResult LoadState(const std::string& path) override {
        // The interfaces answer a code only: check the file with the same loader here first, so
        // that a refusal can name its cause. The control then refuses it the same way.
        CActiveKestrovaCtrl probe;
        const PersistResult checked = LoadStateFile(probe, path);
        // With the file unreadable there are no bytes to hand over, so the control is left as it
        // was.
        if (checked.error == PersistError::kIo) return checked;
        // The whole file is read as raw bytes, because the binary and the text form are told apart
        // by content and not by file name.
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        HResult hr;
        // The four letters "KSPS" at the start mark the binary form. A shorter or empty file
        // cannot match, as compare then sees fewer than four characters, and is taken as text.
        if (bytes.compare(0, 4, "KSPS") == 0) {
            hr = stream_->Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                               nullptr);
        } else {
            PropertyBag bag;
            // The parse result is not looked at here: the probe has already judged the same
            // content, and the next statement goes by that verdict.
            ParsePropertyBagText(bytes, &bag);
            // A text file the probe refused is not passed on; the control is reset with InitNew
            // instead.
            hr = checked.ok() ? bag_->Load(bag) : stream_->InitNew();
        }
        // The probe's verdict goes first because it carries a message. The control's own code is
        // reported when the probe accepted the file but the control did not.
        if (!checked.ok()) return checked;
        if (!Succeeded(hr)) return {PersistError::kIo, "the control refused " + HResultText(hr)};
        return {};
    }
    // Collects either form of the state into one string, so that a single write path serves both.
    // The control never sees the file name.
    PersistResult SaveState(const std::string& path, bool binary) override {
        std::string bytes;
        if (binary) {
            std::vector<uint8_t> saved;
            stream_->Save(&saved, false);
            bytes.assign(saved.begin(), saved.end());
        } else {
            PropertyBag bag;
            bag_->Save(&bag, false);
            // Formatting can fail by itself, and returning here leaves the file on disk untouched.
            if (PersistResult r = FormatPropertyBagText(bag, &bytes); !r.ok()) return r;
        }
        std::string error;
        // The write is atomic, so a failure part way does not leave a half-written state under the
        // requested name.
        if (!WriteFileAtomically(path, bytes, &error)) return {PersistError::kIo, error};
        return {};
    }

  private:
    IDispatchObject* dispatch_ = nullptr;
    IPersistStreamObject* stream_ = nullptr;
    IPersistPropertyBagObject* bag_ = nullptr;
    IOleObject* site_ = nullptr;
};

// The text of a string property, or empty.
std::string GetText(Target& target, const char* name) {
    const DispatchMember* m = FindMember(name);
    Variant v;
    // An unknown name, a failed get and a value that is not a string all give empty text, which
    // the caller treats as nothing to report.
    if (!m || target.Invoke(m->dispid, InvokeKind::kGet, {}, &v) != DispatchError::kOk ||
        v.type() != VarType::kString)
        return {};
    return v.AsString();
}

// Matches on the prefix alone; the rest of the text is not checked for being a well-formed URL.
bool IsHttp(const std::string& s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

// Whether a call's answer is a failure under --check.
bool CallFailed(const DispatchMember& m, const Variant& result) {
    // The type decides before the name does: a method that answers a bool has failed when it says
    // FALSE, whichever method it is.
    if (result.type() == VarType::kBool) return !result.AsBool();
    const std::string name = m.name;
    // Here 0 is the one answer that counts as success, so -2002 and any other non-zero code fail.
    // The numeric types are checked first so that atoi is given a number's text.
    if (name == "Determination" &&
        (result.type() == VarType::kShort || result.type() == VarType::kLong))
        return std::atoi(result.ToText().c_str()) != 0;
    if (name == "VerifyFacialImage") {
        const int v = std::atoi(result.ToText().c_str());
        // The sign cannot be the test, because a similarity may itself be negative: -3002 and
        // -3003 are failures, while -500 is a valid, very low similarity.
        return v == -3002 || v == -3003;
    }
    return false;
}

// Runs the steps in order and stops at the first one that fails, with its exit status. Lines
// already printed and changes already made to the control stay. The check flag matters for method
// calls alone.
int RunSteps(const std::vector<Step>& steps, Target& target, bool check) {
    for (const Step& s : steps) {
        switch (s.kind) {
            case StepKind::kList:
                PrintList();
                break;
            case StepKind::kProps: {
                const PersistResult r = target.LoadState(s.name);
                // A state file that cannot be loaded counts as bad input and ends with status 2,
                // whereas a failed save below ends with status 1.
                if (!r.ok())
                    return Fail(s.name + ": " + to_string(r.error) +
                                (r.message.empty() ? "" : " (" + r.message + ")"));
                break;
            }
            case StepKind::kSaveState:
            case StepKind::kSaveStream: {
                const PersistResult r = target.SaveState(s.name, s.kind == StepKind::kSaveStream);
                if (!r.ok()) {
                    std::fprintf(stderr, "kestrova run: %s: %s\n", s.name.c_str(),
                                 r.message.c_str());
                    return kExitFailed;
                }
                break;
            }
            case StepKind::kSet:
            case StepKind::kGet:
            case StepKind::kCall: {
                // The lookup ignores case according to the usage text, so later output uses
                // m->name, the table's spelling, and not what the user typed.
                const DispatchMember* m = FindMember(s.name);
                if (!m) return Fail("unknown name \"" + s.name + "\"");
                std::vector<Variant> args;
                // The value goes in as a string whatever the member's type is; the dispatch layer
                // converts it. That is why "--set=ImageMode=1" arrives as the text "1" and a bad
                // value comes back as kTypeMismatch or kOverflow.
                if (s.hasValue) args.push_back(Variant::String(s.value));
                const InvokeKind kind = s.kind == StepKind::kSet   ? InvokeKind::kPut
                                        : s.kind == StepKind::kGet ? InvokeKind::kGet
                                                                   : InvokeKind::kMethod;
                Variant result;
                // A relative name becomes a URL on the web server when a load or save composes
                // it; say so, since a local file was most likely meant.
                const char* urlProperty = nullptr;
                if (s.kind == StepKind::kCall) {
                    const std::string method = m->name;
                    if (method == "ImageLoadURL") urlProperty = "InputImageURL";
                    if (method == "ImageSaveURL") urlProperty = "OutputImageURL";
                }
                // Read before the call, because the call itself may replace the property with the
                // URL it composed, and the user's text would be lost.
                const std::string before = urlProperty ? GetText(target, urlProperty) : "";
                const DispatchError e = target.Invoke(m->dispid, kind, args, &result);
                if (e != DispatchError::kOk) return Fail(DescribeError(e, m, s.value));
                if (urlProperty) {
                    const std::string after = GetText(target, urlProperty);
                    if (!before.empty() && !IsHttp(before) && IsHttp(after) && after != before)
                        std::fprintf(stderr,
                                     "kestrova run: note: %s '%s' is not an absolute path, so "
                                     "it names a file on the web server: %s; give /... for a "
                                     "local file\n",
                                     urlProperty, before.c_str(), after.c_str());
                }
                const std::string name = JsonString(m->name);
                // A secret is shown as set or empty, never as its text.
                auto shown = [&](const Variant& v) {
                    const bool hidden = IsSecretProperty(m->name) && v.type() == VarType::kString &&
                                        !v.AsString().empty();
                    return hidden ? std::string("\"***\"") : Json(v);
                };
                // Placed after the error check, so a step the user did not write can still end the
                // run; it just prints no line. The break leaves the switch, and the loop goes on
                // with the next step.
                if (s.quiet) break;
                if (s.kind == StepKind::kSet) {
                    // Reads the property back so that the line shows what the control now holds
                    // after conversion, not the text that was typed.
                    target.Invoke(m->dispid, InvokeKind::kGet, {}, &result);
                    std::printf("{\"set\":%s,\"value\":%s}\n", name.c_str(), shown(result).c_str());
                } else if (s.kind == StepKind::kGet) {
                    std::printf("{\"get\":%s,\"value\":%s}\n", name.c_str(), shown(result).c_str());
                } else {
                    std::printf("{\"call\":%s,\"result\":%s}\n", name.c_str(),
                                Json(result).c_str());
                }
                // Flushed per step, so that a reader at the other end of a pipe gets each result
                // at once, and results stay in order with messages on stderr.
                std::fflush(stdout);
                // Comes after the result line, so the failing answer is on stdout as well before
                // the run stops.
                if (check && s.kind == StepKind::kCall && CallFailed(*m, result)) {
                    const std::string why = target.LastFailure();
                    std::fprintf(stderr, "kestrova run: --check: %s answered %s%s%s\n", m->name,
                                 Json(result).c_str(), why.empty() ? "" : ": ", why.c_str());
                    return kExitFailed;
                }
                break;
            }
        }
    }
    return kExitOk;
}

// Builds the step list, chooses the kind of target and returns the exit status. Nothing touches a
// control until the whole command line has been accepted.
int RunCommand(int argc, char** argv) {
    std::vector<Step> steps;
    bool registered = false;
    bool check = false;
    // Goes in before any step of the user, so a later --set or --set-file of the same property
    // wins. A variable that is set but empty still adds the step.
    if (const char* secret = std::getenv(kSecretEnvironment))
        steps.push_back({StepKind::kSet, std::string(kSecretProperty), secret, true, true});
    // Our own host turns the precise mode on unless told otherwise; a script's own
    // --set PrecisePupils=FALSE comes later and wins.
    const std::size_t preciseStep = steps.size();
    steps.push_back({StepKind::kSet, "PrecisePupils", "TRUE", true, true});
    bool precise = true;
    std::vector<std::string> operands;
    const int parsed = ParseOptions(
        argc, argv,
        {{"described", 0, false},
         {"registered", 0, false},
         {"check", 0, false},
         {"list", 0, false},
         {"props", 0, true},
         {"save-state", 0, true},
         {"save-stream", 0, true},
         {"get", 0, true},
         {"set", 0, true},
         {"set-file", 0, true},
         {"call", 0, true}},
        kUsage,
        [&](std::string_view a, const char* v) {
            // A fresh step for each option. The mode switches return early and so leave it unused;
            // the rest fill it in and reach the push_back.
            Step s{};
            if (a == "described") {
                precise = false;
                return true;
            }
            if (a == "registered") {
                registered = true;
                return true;
            }
            if (a == "check") {
                check = true;
                return true;
            }
            if (a == "list") {
                s.kind = StepKind::kList;
            } else if (a == "props" || a == "save-state" || a == "save-stream" || a == "get") {
                s.kind = a == "props"         ? StepKind::kProps
                         : a == "save-state"  ? StepKind::kSaveState
                         : a == "save-stream" ? StepKind::kSaveStream
                                              : StepKind::kGet;
                s.name = v;
            } else if (a == "set-file") {
                s.kind = StepKind::kSet;
                s.hasValue = true;
                // Fills the name and value from NAME=FILE and returns the reason on failure; empty
                // means it worked. The file is read now, during parsing, not when the step runs.
                if (const std::string why = ReadSetFile(v, s.name, s.value); !why.empty()) {
                    UsageError("run", why);
                    return false;
                }
            } else {  // set, call
                const std::string text = v;
                const size_t eq = text.find('=');
                s.kind = a == "set" ? StepKind::kSet : StepKind::kCall;
                s.name = text.substr(0, eq);
                if (eq != std::string::npos) {
                    s.value = text.substr(eq + 1);
                    s.hasValue = true;
                } else if (s.kind == StepKind::kSet) {
                    UsageError("run", "--set needs NAME=VALUE, have '" + text + "'");
                    return false;
                }
            }
            steps.push_back(std::move(s));
            return true;
        },
        operands);
    // Zero or more is an exit status to end with, such as after --help or a usage error; a
    // negative result means go on.
    if (parsed >= 0) return parsed;
    if (!operands.empty()) return UsageError("run", "extra operand '" + operands[0] + "'");
    // Whether to drop the step is decided after parsing, so --described works at any place on the
    // command line.
    if (!precise) steps.erase(steps.begin() + std::ptrdiff_t(preciseStep));
    // Counts the steps added on the user's behalf: with the secret and the precise mode there are
    // two, and preciseStep + 1 is 2, so a size of 2 means the user asked for none. Options like
    // --check alone end here.
    if (steps.size() == preciseStep + (precise ? 1 : 0)) return UsageError("run", "nothing to do");

    // Declared ahead of either target, so it is destroyed after them and the control never holds
    // the address of a dead site.
    HeadlessSite site(true);
    if (registered) {
        // The module starts its own engine when it loads (and ends the process if it cannot).
        RegisteredTarget target;
        std::string error;
        // On failure the target is destroyed on return, which gives back whatever it had obtained.
        if (!target.Create(site, &error)) {
            std::fprintf(stderr, "kestrova run: %s\n", error.c_str());
            return kExitFailed;
        }
        return RunSteps(steps, target, check);
    }
    // As a module load would: without an engine the control cannot serve.
    if (!ModuleStartup()) {
        std::fprintf(stderr, "[Kestrova] Kestrova Initialization Fail\n");
        return kExitFailed;
    }
    int status;
    {
        // The inner block ends the control's life before ModuleShutdown, which must not run while
        // a control may still use the engine. The status is declared outside to survive the block.
        LinkedTarget target(site);
        status = RunSteps(steps, target, check);
    }
    ModuleShutdown();
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(run, "run", "set properties, call methods and get results like a script host",
                     RunCommand);

}  // namespace kestrova::cli
