// kestrova regsvr: registers or unregisters the control's module in the registry file, by opening
// the module and calling its own DllRegisterServer or DllUnregisterServer.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "control/Interfaces.h"
#include "control/Registry.h"
#include "hosts/cli/Cli.h"

namespace kestrova::cli {
namespace {

// Loads the control's module into this process, calls one of its two registration entry points and
// prints the result code as JSON. DefaultModule supplies the path unless --module replaces it, and
// RegsvrCommand does the rest in a fixed order: open, look up, call, fetch the reason, close,
// print. Once the arguments are accepted, each outcome goes through the same print lambda, so
// failures to open the module carry a result code too.
constexpr const char* kUsage =
    "Usage: kestrova regsvr [OPTION]...\n"
    "Open the control's module (default: lib/libactivekestrova.so beside this program's bin/)\n"
    "and call its DllRegisterServer, or DllUnregisterServer with --unregister. The registry file\n"
    "is $KESTROVA_REGISTRY, else $XDG_CONFIG_HOME/kestrova/registry.ini, else\n"
    "~/.config/kestrova/registry.ini.\n"
    "stdout: {\"regsvr\":\"register\"|\"unregister\",\"module\":...,\"registry\":...,\n"
    "         \"result\":\"0x00000000\",\"ok\":true,\"error\":null}\n"
    "\n"
    "Options:\n"
    "  -u, --unregister   call DllUnregisterServer\n"
    "      --module=PATH  the module to open\n"
    "  -h, --help         display this help and exit\n"
    "      --version      output version information and exit\n"
    "\n"
    "Exit status: 0 the result is S_OK; 1 otherwise; 2 a usage error.\n";

// lib/ beside bin/ in a build tree; an installed program looks in its own library folder first
// (lib/x86_64-linux-gnu under /usr on Debian), which the build names relative to bin/.
std::filesystem::path DefaultModule() {
    std::error_code ec;
    // The link names the running program itself, however it was started, so the module is found
    // without regard to the current folder. If it cannot be read, the bare file name is returned,
    // which the caller then resolves against the current folder.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "libactivekestrova.so";
    const std::filesystem::path installed =
        exe.parent_path() / KESTROVA_MODULE_FROM_BINDIR / "libactivekestrova.so";
    // The joined path may hold ".." steps, which are removed so that the reported name is
    // readable.
    if (std::filesystem::exists(installed, ec)) return installed.lexically_normal();
    // Two steps up from the program and down into lib: /build/bin/kestrova gives
    // /build/lib/libactivekestrova.so. It is not tested for existence; a missing file shows up
    // when it is opened.
    return exe.parent_path().parent_path() / "lib" / "libactivekestrova.so";
}

int RegsvrCommand(int argc, char** argv) {
    bool unregister = false;
    std::filesystem::path module = DefaultModule();
    std::vector<std::string> operands;
    const int parsed = ParseOptions(
        argc, argv, {{"unregister", 'u', false}, {"module", 0, true}}, kUsage,
        [&](std::string_view name, const char* value) {
            if (name == "unregister")
                unregister = true;
            else
                module = value;
            return true;
        },
        operands);
    if (parsed >= 0) return parsed;
    if (!operands.empty()) return UsageError("regsvr", "extra operand '" + operands[0] + "'");
    const char* action = unregister ? "unregister" : "register";
    // Holds module by reference, so it prints the absolute path made below. The exit status
    // follows hr alone: any code other than S_OK counts as failed, whether or not there is an
    // error text.
    auto print = [&](HResult hr, const std::string& error) {
        std::string line = std::string("{\"regsvr\":\"") + action +
                           "\",\"module\":" + JsonString(module.string()) +
                           ",\"registry\":" + JsonString(RegistryFile::DefaultPath().string()) +
                           ",\"result\":\"" + HResultText(hr) +
                           "\",\"ok\":" + (hr == kS_OK ? "true" : "false");
        line += ",\"error\":" + JsonStringOrNull(error);
        std::printf("%s}\n", line.c_str());
        if (!error.empty()) std::fprintf(stderr, "kestrova regsvr: %s\n", error.c_str());
        return hr == kS_OK ? kExitOk : kExitFailed;
    };

    // dlopen needs a path with a slash to skip the library search.
    std::error_code ec;
    if (module.is_relative()) module = std::filesystem::absolute(module, ec);
    // RTLD_NOW resolves the module's symbols at once, so a missing one is reported here and not in
    // the middle of the registration.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return print(kCO_E_DLLNOTFOUND, std::string("cannot open module: ") + dlerror());
    using EntryFn = HResult (*)();
    using ErrorFn = const char* (*)();
    auto entry = reinterpret_cast<EntryFn>(
        dlsym(handle, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
    if (!entry) {
        dlclose(handle);
        return print(kCO_E_ERRORINDLL, "the module lacks its registration entry point");
    }
    const HResult hr = entry();
    std::string error;
    // This entry point is optional: a module without it leaves error null, and the result code
    // alone tells the outcome. The text is copied into a std::string because the pointer may lead
    // into the module, which is closed next.
    if (auto why = reinterpret_cast<ErrorFn>(dlsym(handle, "KestrovaRegistrationError")))
        error = why();
    dlclose(handle);
    return print(hr, error);
}

}  // namespace

KESTROVA_CLI_COMMAND(regsvr, "regsvr", "register (or --unregister) the control's module",
                     RegsvrCommand);

}  // namespace kestrova::cli
