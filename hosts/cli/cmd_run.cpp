// kestrova run: drives one control like a script host. Property sets, gets and method calls run
// in the order of the command line, each printing one JSON object on stdout.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "control/Persistence.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova::cli {
namespace {

constexpr const char* kUsage =
    "usage: kestrova run [--props FILE] [--set NAME=VALUE]... [--call METHOD[=ARG]]...\n"
    "                    [--get NAME]... [--save-state FILE] [--save-stream FILE]\n"
    "\n"
    "Creates one control and runs the steps in the order given, as a script host would:\n"
    "  --props FILE        load saved state: a Name=Value file (as --save-state writes) or a\n"
    "                      binary state (as --save-stream writes)\n"
    "  --set NAME=VALUE    set a property; the value is converted to its type (\"5\" to a short,\n"
    "                      TRUE/FALSE or a number to a bool, decimal or &H/0x hex to a colour)\n"
    "  --call METHOD[=ARG] call a method (RotationCheck takes its one argument after \"=\")\n"
    "  --get NAME          print a property\n"
    "  --save-state FILE   write the properties as a Name=Value file (LoginPW is saved empty)\n"
    "  --save-stream FILE  write the properties as a binary state\n"
    "  --list              print every property and method with its DISPID and type\n"
    "\n"
    "Names are case-insensitive. stdout: one JSON object per step, e.g.\n"
    "  {\"set\":\"ImageMode\",\"value\":1}  {\"get\":\"DeterminationThresholdLow\",\"value\":70}\n"
    "  {\"call\":\"ImageLoadURL\",\"result\":false}\n"
    "Message boxes of the control go to stderr. Exit status: 0 every step ran; 1 the engine\n"
    "did not start or a state file could not be written; 2 a usage error, an unknown name, a\n"
    "bad value, or a state file that cannot be read.\n";

enum class StepKind { kProps, kSet, kCall, kGet, kSaveState, kSaveStream, kList };
struct Step {
    StepKind kind;
    std::string name;  // file, property or method
    std::string value;
    bool hasValue = false;
};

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
    return "null";
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kestrova run: %s\n", message.c_str());
    return kExitUsage;
}

std::string DescribeError(DispatchError e, const DispatchMember* m, const std::string& value) {
    const std::string name = m ? m->name : "?";
    switch (e) {
        case DispatchError::kTypeMismatch:
            return name + ": \"" + value + "\" is not a " +
                   to_string(m && m->kind == MemberKind::kMethod ? m->argType : m->type);
        case DispatchError::kOverflow:
            return name + ": " + value + " is out of range for a " + to_string(m->type);
        case DispatchError::kNotAProperty:
            return name + " is a method; use --call";
        case DispatchError::kNotAMethod:
            return name + " is a property; use --get or --set";
        case DispatchError::kBadArgCount:
            if (m && m->kind == MemberKind::kMethod && m->argCount == 1)
                return name + " takes one argument (" + m->argName + "): use --call " + name +
                       "=VALUE";
            return name + " takes no argument";
        case DispatchError::kOk:
        case DispatchError::kUnknownName:
        case DispatchError::kUnknownDispid:
            break;
    }
    return name + ": " + to_string(e);
}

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

int RunSteps(const std::vector<Step>& steps) {
    HeadlessSite site(true);
    CActiveKestrovaCtrl control;
    control.SetSite(&site);
    for (const Step& s : steps) {
        switch (s.kind) {
            case StepKind::kList:
                PrintList();
                break;
            case StepKind::kProps: {
                const PersistResult r = LoadStateFile(control, s.name);
                if (!r.ok())
                    return Fail(s.name + ": " + to_string(r.error) +
                                (r.message.empty() ? "" : " (" + r.message + ")"));
                break;
            }
            case StepKind::kSaveState:
            case StepKind::kSaveStream: {
                const PersistResult r =
                    SaveStateFile(control, s.name, s.kind == StepKind::kSaveStream);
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
                const DispatchMember* m = FindMember(s.name);
                if (!m) return Fail("unknown name \"" + s.name + "\"");
                std::vector<Variant> args;
                if (s.hasValue) args.push_back(Variant::String(s.value));
                const InvokeKind kind = s.kind == StepKind::kSet   ? InvokeKind::kPut
                                        : s.kind == StepKind::kGet ? InvokeKind::kGet
                                                                   : InvokeKind::kMethod;
                Variant result;
                const DispatchError e = Invoke(control, m->dispid, kind, args, &result);
                if (e != DispatchError::kOk) return Fail(DescribeError(e, m, s.value));
                const std::string name = JsonString(m->name);
                if (s.kind == StepKind::kSet) {
                    GetProperty(control, m->dispid, &result);
                    std::printf("{\"set\":%s,\"value\":%s}\n", name.c_str(), Json(result).c_str());
                } else if (s.kind == StepKind::kGet) {
                    std::printf("{\"get\":%s,\"value\":%s}\n", name.c_str(), Json(result).c_str());
                } else {
                    std::printf("{\"call\":%s,\"result\":%s}\n", name.c_str(),
                                Json(result).c_str());
                }
                std::fflush(stdout);
                break;
            }
        }
    }
    return kExitOk;
}

int RunCommand(int argc, char** argv) {
    std::vector<Step> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        auto operand = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        Step s{};
        if (a == "--list") {
            s.kind = StepKind::kList;
        } else if (a == "--props" || a == "--save-state" || a == "--save-stream" || a == "--get") {
            const char* v = operand(a.c_str());
            if (!v) return Fail(a + " needs an operand\n" + kUsage);
            s.kind = a == "--props"         ? StepKind::kProps
                     : a == "--save-state"  ? StepKind::kSaveState
                     : a == "--save-stream" ? StepKind::kSaveStream
                                            : StepKind::kGet;
            s.name = v;
        } else if (a == "--set" || a == "--call") {
            const char* v = operand(a.c_str());
            if (!v) return Fail(a + " needs an operand\n" + kUsage);
            const std::string text = v;
            const size_t eq = text.find('=');
            s.kind = a == "--set" ? StepKind::kSet : StepKind::kCall;
            s.name = text.substr(0, eq);
            if (eq != std::string::npos) {
                s.value = text.substr(eq + 1);
                s.hasValue = true;
            } else if (s.kind == StepKind::kSet) {
                return Fail("--set needs NAME=VALUE, have \"" + text + "\"");
            }
        } else {
            return Fail("unknown option \"" + a + "\"\n" + kUsage);
        }
        steps.push_back(std::move(s));
    }
    if (steps.empty()) return Fail(std::string("nothing to do\n") + kUsage);

    // As a module load would: without an engine the control cannot serve.
    if (!ModuleStartup()) {
        std::fprintf(stderr, "[Kestrova] Kestrova Initialization Fail\n");
        return kExitFailed;
    }
    const int status = RunSteps(steps);
    ModuleShutdown();
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(run, "run", "set properties, call methods and get results like a script host",
                     RunCommand);

}  // namespace kestrova::cli
