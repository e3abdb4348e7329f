// Registration of the module in a registry file of ours, and creating a control from it.
//
// The registry is a small INI-style file shared by every module a user registers:
//
//   ; comment
//   [CLSID\{4DD3D5E7-FFB0-4CBB-9141-899CF04F0916}\InprocServer32]
//   @=/usr/lib/kestrova/libactivekestrova.so
//   ThreadingModel=Apartment
//
// A section is a key path ("\" between parts); "@" names the key's default value. Keys and value
// names compare case-insensitively, as the platform registry does. The file lives in
// $KESTROVA_REGISTRY when that is set (tests use their own), else
// $XDG_CONFIG_HOME/kestrova/registry.ini, else ~/.config/kestrova/registry.ini, the home folder
// being $HOME or, without it, the password database's (never a shared folder such as /tmp).
// Every write replaces the file atomically; a file that cannot be parsed is never overwritten.
// A registry file, or a module named in it, that is not owned by root or by this user, or that
// its group or others can write, is refused: the module is never loaded, and a host creating a
// control says why on stderr.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "control/Interfaces.h"

namespace kestrova {

constexpr HResult kCO_E_DLLNOTFOUND = HResult(0x800401F8u);
constexpr HResult kCO_E_ERRORINDLL = HResult(0x800401F9u);

constexpr char kControlProgID[] = "ACTIVEKESTROVA.ActiveKestrovaCtrl.1";
constexpr char kPropPageProgID[] = "ACTIVEKESTROVA.ActiveKestrovaPropPage.1";
constexpr char kControlTypeName[] = "ActiveKestrova Control";         // string 1
constexpr char kPropPageTypeName[] = "ActiveKestrova Property Page";  // string 2
constexpr char kTypeLibHelpString[] = "ActiveKestrova ActiveX Control module";
constexpr char kTypeLibHelpFile[] = "ActiveKestrova.hlp";
constexpr char kDispatchHelpString[] = "Dispatch interface for ActiveKestrova Control";
constexpr char kEventsHelpString[] = "Event interface for ActiveKestrova Control";
constexpr uint32_t kControlMiscStatus = 0x20191;  // activate when visible, set client site
                                                  // first, inside-out, cannot link inside,
                                                  // recompose on resize

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class RegistryFile {
  public:
    using Values = std::map<std::string, std::string, CaseLess>;

    // $KESTROVA_REGISTRY, else the per-user file in the XDG config folder; empty when no home
    // folder is known.
    static std::filesystem::path DefaultPath();

    // Reads path; a missing file is an empty registry. False (and this registry unchanged) with
    // *error set for a file that cannot be read or parsed, or that another user could change.
    bool Load(const std::filesystem::path& path, std::string* error);
    // Writes atomically, creating the folder. False with *error set on failure.
    bool Save(const std::filesystem::path& path, std::string* error) const;

    bool HasKey(const std::string& key) const { return keys_.count(key) != 0; }
    // Creates the key (and nothing else) when missing.
    void CreateKey(const std::string& key) { keys_[key]; }
    // name "" or "@" is the default value.
    void SetValue(const std::string& key, const std::string& name, const std::string& value);
    std::optional<std::string> GetValue(const std::string& key, const std::string& name = "") const;
    // Every value of key (none when the key is missing).
    Values GetValues(const std::string& key) const;
    // Removes key and every key below it; false when there was none.
    bool DeleteTree(const std::string& key);
    // True when some key lies below key.
    bool HasSubkeys(const std::string& key) const;
    size_t KeyCount() const { return keys_.size(); }

  private:
    std::map<std::string, Values, CaseLess> keys_;
};

// ---- Registration (the module's DllRegisterServer and DllUnregisterServer) ---------------

// Registers the type library, then both classes, for the module at modulePath in the registry
// at registryPath. kS_OK; kSELFREG_E_TYPELIB when the type library step fails (classes are not
// touched); kSELFREG_E_CLASS when the class step fails. Registering again rewrites the same keys.
HResult RegisterServer(const std::filesystem::path& modulePath,
                       const std::filesystem::path& registryPath, std::string* error);
// Removes the type library (kSELFREG_E_TYPELIB when it is not registered or the registry cannot
// be written), then both classes (kSELFREG_E_CLASS when the registry cannot be written).
HResult UnregisterServer(const std::filesystem::path& registryPath, std::string* error);

// ---- Host side ------------------------------------------------------------------------------

// Creates an object by ProgID the way a host does: ProgID to class identifier, its in-process
// server's path, dlopen (once per path; the module stays loaded), DllGetClassObject, the class
// factory's CreateInstance for iid. kREGDB_E_CLASSNOTREG when the registry does not know the
// ProgID or its server, kCO_E_DLLNOTFOUND when the module does not open, kCO_E_ERRORINDLL when
// it lacks the entry point, else the factory's answer. *error (when given) says why.
HResult CreateInstanceByProgID(
    const std::string& progId, const Guid& iid, void** out, std::string* error = nullptr,
    const std::filesystem::path& registryPath = RegistryFile::DefaultPath());
// Closes every module opened by CreateInstanceByProgID whose DllCanUnloadNow answers kS_OK.
// Returns how many were closed.
int FreeUnusedModules();

}  // namespace kestrova
