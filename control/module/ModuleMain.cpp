// The module's load and unload hooks and its exported entry points.
//
// Loading the module starts the engine with the embedded model data. When the engine cannot
// start, the process ends with exit status 1 after the message "Kestrova Initialization Fail":
// shown by the host when it exports KestrovaShowStartupMessage (a host with a display does),
// else written on stderr. Unloading stops the engine and releases the shared facial stores.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "control/ClassFactory.h"
#include "control/Module.h"
#include "control/Registry.h"

namespace {

using ShowMessageFn = void (*)(const char* text, const char* caption);

// Function-local, so it exists whatever order the module's initializers run in.
std::string& RegistrationError() {
    static std::string error;
    return error;
}

std::filesystem::path ModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname) : p;
}

__attribute__((constructor)) void OnModuleLoad() {
    // The module's link order puts this hook after every other initializer of the module.
    if (kestrova::ModuleStartup()) return;
    const char* text = "Kestrova Initialization Fail";
    const char* caption = "Kestrova";
    if (auto show =
            reinterpret_cast<ShowMessageFn>(dlsym(RTLD_DEFAULT, "KestrovaShowStartupMessage")))
        show(text, caption);
    else
        std::fprintf(stderr, "[%s] %s\n", caption, text);
    std::fflush(nullptr);
    // The loader holds its lock here; end at once rather than run other modules' finalizers.
    _exit(1);
}

__attribute__((destructor)) void OnModuleUnload() {
    kestrova::ModuleShutdown();
}

}  // namespace

extern "C" {
// The rest of the module is built hidden; these are its entry points.
#pragma GCC visibility push(default)

kestrova::HResult DllRegisterServer() {
    RegistrationError().clear();
    return kestrova::RegisterServer(ModulePath(), kestrova::RegistryFile::DefaultPath(),
                                    &RegistrationError());
}

kestrova::HResult DllUnregisterServer() {
    RegistrationError().clear();
    return kestrova::UnregisterServer(kestrova::RegistryFile::DefaultPath(), &RegistrationError());
}

kestrova::HResult DllGetClassObject(const kestrova::Guid* clsid, const kestrova::Guid* iid,
                                    void** out) {
    if (!clsid || !iid || !out) return kestrova::kE_POINTER;
    return kestrova::GetClassObject(*clsid, *iid, out);
}

kestrova::HResult DllCanUnloadNow() {
    return kestrova::CanUnloadNow();
}

// Why the last DllRegisterServer or DllUnregisterServer failed ("" after a success).
const char* KestrovaRegistrationError() {
    return RegistrationError().c_str();
}

#pragma GCC visibility pop
}  // extern "C"
