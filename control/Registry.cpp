// The registry file and the registration steps. Each step loads the file, changes our keys and
// writes the whole file back atomically, so other modules' keys survive and a failed write
// leaves the previous file in place.
#include "control/Registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/FileSafety.h"
#include "control/Persistence.h"
#include "resources/ui/UiResources.h"

namespace kestrova {

namespace {

// Folds ASCII letters only, so key comparison does not depend on the locale and the bytes of a
// UTF-8 name pass through unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Strips blanks and tabs at both ends and nothing else; a text made only of them comes back empty,
// which Load uses to skip blank lines.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return std::string(s.substr(b, e - b));
}

// True when k is key itself or a key below it.
bool IsAtOrBelow(const std::string& k, const std::string& key) {
    if (k.size() < key.size()) return false;
    // The prefix is compared without case, then the next character decides: with key "CLSID",
    // "clsid\X" is below it, while "CLSID2" is not, because "2" follows the prefix instead of a
    // backslash.
    for (size_t i = 0; i < key.size(); ++i)
        if (Lower(k[i]) != Lower(key[i])) return false;
    return k.size() == key.size() || k[key.size()] == '\\';
}

// The default value of a key is stored under the empty name and spelled "@" in the file, so both
// spellings reach the same entry. SetValue, GetValue and Load all pass names through here.
std::string ValueName(const std::string& name) {
    return name == "@" ? std::string() : name;
}

// Written as ProxyStubClsid32 of both interfaces by WriteTypeLibrary.
const Guid kTypeLibMarshaler{
    0x00020420, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A type name from the module's string table, the built-in text when the table lacks it.
std::string TypeName(int stringId, const char* fallback) {
    const std::string_view s = resources::LoadString(stringId);
    return s.empty() ? std::string(fallback) : std::string(s);
}

std::string TypeLibKey() {
    return "TypeLib\\" + to_string(kLIBID_ACTIVEKESTROVALib);
}
std::string TypeLibVersionKey() {
    return TypeLibKey() + "\\1.0";
}
std::string ClsidKey(const Guid& g) {
    return "CLSID\\" + to_string(g);
}
std::string InterfaceKey(const Guid& g) {
    return "Interface\\" + to_string(g);
}

// A missing file loads as an empty registry, so a first registration starts from nothing. A file
// that is refused or malformed fails here, before Save could replace it and lose what it holds.
bool LoadForChange(RegistryFile& reg, const std::filesystem::path& path, std::string* error) {
    return reg.Load(path, error);
}

// A file that decides which code a host runs must be beyond the reach of other users: owned by
// root or by this user, and writable by nobody else.
bool Trusted(const struct stat& st, const std::string& what, std::string* why) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        if (why)
            *why = "refusing " + what + ": it belongs to user " + std::to_string(st.st_uid) +
                   ", neither root nor this user";
        return false;
    }
    // Mode 0664 is refused for its group write bit; 0644 and 0600 pass.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (why) *why = "refusing " + what + ": its group or others can write it";
        return false;
    }
    return true;
}

}  // namespace

// Orders the key map without regard to case, so "CLSID\X" and "clsid\x" are one key. When one text
// is a prefix of the other, the shorter sorts first.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = Lower(a[i]), y = Lower(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// KESTROVA_REGISTRY is taken as it stands, then XDG_CONFIG_HOME, then the home folder; a variable
// set to nothing counts as unset. With XDG_CONFIG_HOME=/cfg the result is
// /cfg/kestrova/registry.ini. An empty path means no place was found, and Load turns that into an
// error.
std::filesystem::path RegistryFile::DefaultPath() {
    if (const char* p = std::getenv("KESTROVA_REGISTRY"); p && *p) return p;
    // A relative XDG_CONFIG_HOME is ignored, since the file would then depend on the current
    // folder.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return std::filesystem::path(x) / "kestrova" / "registry.ini";
    // Without HOME the password database knows the home folder; a shared folder never stands in.
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return std::filesystem::path(home) / ".config" / "kestrova" / "registry.ini";
}

// Replaces the whole content of this object with that of the file, or fails and leaves it as it
// was. A file that does not exist is a success with no keys; one whose existence cannot be
// determined is an error, so it is not mistaken for an empty registry.
bool RegistryFile::Load(const std::filesystem::path& path, std::string* error) {
    if (path.empty()) {
        if (error) *error = "no home folder is known for the registry file";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec) {
            if (error) *error = "cannot look at " + path.string() + ": " + ec.message();
            return false;
        }
        keys_.clear();
        return true;
    }
    std::string why;
    const int fd = OpenRegularFile(path.string(), &why);
    if (fd < 0) {
        if (error) *error = "cannot open the registry " + why;
        return false;
    }
    // Owner, mode and size are asked of the open descriptor, so they describe the very file that
    // is read below even if the path is renamed over in the meantime.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !Trusted(st, "the registry file " + path.string(), &why)) {
        ::close(fd);
        if (error) *error = why.empty() ? "cannot look at " + path.string() : why;
        return false;
    }
    // A registry of a few modules is a few kilobytes; refuse to slurp anything huge.
    constexpr uintmax_t kMaxBytes = 16u << 20;
    if (uintmax_t(st.st_size) > kMaxBytes) {
        ::close(fd);
        if (error) *error = path.string() + " is too large to be a registry";
        return false;
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // The limit is checked again while reading because the file may grow after fstat. The test
        // for a negative n must come first: converted to size_t, -1 would become a huge number.
        if (n < 0 || text.size() + size_t(n) > kMaxBytes) {
            ::close(fd);
            if (error) *error = "cannot read " + path.string();
            return false;
        }
        if (n == 0) break;
        text.append(chunk, size_t(n));
    }
    ::close(fd);
    // Parsing fills a local map, so an error on a late line leaves keys_ untouched.
    std::map<std::string, Values, CaseLess> keys;
    std::string current;
    bool inKey = false;
    size_t lineNo = 0, pos = 0;
    while (pos < text.size()) {
        ++lineNo;
        size_t nl = text.find('\n', pos);
        // A last line without a newline ends at the end of the text; pos then lies one past it and
        // the loop stops.
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        auto fail = [&](const char* why) {
            if (error) *error = path.string() + ":" + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (t[0] == '[') {
            // The shortest key line is "[a]", three characters; "[]" would name an empty key and
            // is refused.
            if (t.back() != ']' || t.size() < 3) return fail("a key line must be [path]");
            current = t.substr(1, t.size() - 2);
            // The lookup alone creates the key, so a key without values, such as the control's
            // "Control" subkey, survives a load and save. A header given twice goes on filling the
            // same key.
            keys[current];
            inKey = true;
            continue;
        }
        // The split uses the raw line, not the trimmed one, so that blanks in a value are kept: "
        // a = b=c" gives the name "a" and the value " b=c". Only the first "=" separates.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail("a value line must be name=value");
        // Save cannot write a carriage return back; a file holding one is not ours to rewrite.
        if (line.find('\r') != std::string_view::npos)
            return fail("a value line holds a carriage return");
        if (!inKey) return fail("a value before the first [key]");
        // A name given twice in a key keeps its last value.
        keys[current][ValueName(Trim(line.substr(0, eq)))] = std::string(line.substr(eq + 1));
    }
    keys_ = std::move(keys);
    return true;
}

// Writes all keys in map order, not in the order or with the comments of the file that was loaded.
// The text is complete before the disk is touched, so a value that cannot be written leaves the
// old file as it is.
bool RegistryFile::Save(const std::filesystem::path& path, std::string* error) const {
    std::string text = "; Kestrova registry: written by module registration\n";
    for (const auto& [key, values] : keys_) {
        text += "\n[" + key + "]\n";
        for (const auto& [name, value] : values) {
            // A line break would split the entry into two lines, and an "=" in a name would move
            // the split point, so Load would read back something else.
            if (value.find_first_of("\r\n") != std::string::npos ||
                name.find_first_of("=\r\n") != std::string::npos) {
                if (error) *error = "value " + name + " of [" + key + "] cannot be written";
                return false;
            }
            text += (name.empty() ? std::string("@") : name) + "=" + value + "\n";
        }
    }
    std::error_code ec;
    // An already existing folder is no error here, which is why ec is tested and not the returned
    // bool.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        if (error) *error = "cannot create " + path.parent_path().string() + ": " + ec.message();
        return false;
    }
    return WriteFileAtomically(path, text, error);
}

// Creates the key when it is missing and overwrites a value of the same name. The change stays in
// memory until Save.
void RegistryFile::SetValue(const std::string& key, const std::string& name,
                            const std::string& value) {
    keys_[key][ValueName(name)] = value;
}

// No value and an empty value are different answers: nullopt when the key or the name is missing,
// an empty string when the entry exists without text.
std::optional<std::string> RegistryFile::GetValue(const std::string& key,
                                                  const std::string& name) const {
    auto k = keys_.find(key);
    if (k == keys_.end()) return std::nullopt;
    auto v = k->second.find(ValueName(name));
    if (v == k->second.end()) return std::nullopt;
    return v->second;
}

// Hands out a copy, so later changes to the registry do not reach it. An unknown key and a key
// without values both give an empty result.
RegistryFile::Values RegistryFile::GetValues(const std::string& key) const {
    auto k = keys_.find(key);
    return k == keys_.end() ? Values() : k->second;
}

// Removes the key and everything below it, and tells whether anything was there. The whole map is
// walked because a tree need not be contiguous: "A b" sorts between "A" and "A\c", a blank being
// lower than a backslash.
bool RegistryFile::DeleteTree(const std::string& key) {
    bool any = false;
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (IsAtOrBelow(it->first, key)) {
            it = keys_.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

// The length test leaves out the key itself, which IsAtOrBelow would also accept.
bool RegistryFile::HasSubkeys(const std::string& key) const {
    for (const auto& [k, v] : keys_)
        if (k.size() > key.size() && IsAtOrBelow(k, key)) return true;
    return false;
}

// ---- Registration -------------------------------------------------------------------------

namespace {

// Values are set one by one with no DeleteTree first, so other versions registered under the same
// library key stay.
void WriteTypeLibrary(RegistryFile& reg, const std::filesystem::path& module) {
    const std::string v = TypeLibVersionKey();
    reg.SetValue(v, "", kTypeLibHelpString);
    reg.SetValue(v, "HelpFile", kTypeLibHelpFile);
    reg.SetValue(v + "\\0\\linux64", "", module.string());
    reg.SetValue(v + "\\FLAGS", "", "2");  // a library of controls
    reg.SetValue(v + "\\HELPDIR", "", module.parent_path().string());
    struct Item {
        Guid iid;
        const char* name;
        const char* help;
    };
    const Item interfaces[] = {
        {kDIID_DActiveKestrova, "_DActiveKestrova", kDispatchHelpString},
        {kDIID_DActiveKestrovaEvents, "_DActiveKestrovaEvents", kEventsHelpString}};
    for (const auto& [iid, name, help] : interfaces) {
        const std::string k = InterfaceKey(iid);
        reg.SetValue(k, "", name);
        reg.SetValue(k, "HelpString", help);
        reg.SetValue(k + "\\ProxyStubClsid32", "", to_string(kTypeLibMarshaler));
        reg.SetValue(k + "\\TypeLib", "", to_string(kLIBID_ACTIVEKESTROVALib));
        reg.SetValue(k + "\\TypeLib", "Version", "1.0");
    }
}

void WriteClasses(RegistryFile& reg, const std::filesystem::path& module) {
    const std::string libid = to_string(kLIBID_ACTIVEKESTROVALib);
    {
        const std::string c = ClsidKey(kCLSID_ActiveKestrova);
        reg.DeleteTree(c);  // no stale subkeys of an older registration (such as Insertable)
        reg.SetValue(c, "", TypeName(resources::kIdsControlType, kControlTypeName));
        reg.SetValue(c + "\\InprocServer32", "", module.string());
        reg.SetValue(c + "\\InprocServer32", "ThreadingModel", "Apartment");
        reg.SetValue(c + "\\ProgID", "", kControlProgID);
        reg.CreateKey(c + "\\Control");
        reg.SetValue(c + "\\MiscStatus", "", "0");
        // Subkey 1 holds the status bits for the content aspect (DVASPECT_CONTENT); the "0" above
        // is what applies to the other aspects.
        reg.SetValue(c + "\\MiscStatus\\1", "", std::to_string(kControlMiscStatus));
        reg.SetValue(c + "\\ToolboxBitmap32", "", module.string() + ", 1");
        reg.SetValue(c + "\\TypeLib", "", libid);
        reg.SetValue(c + "\\Version", "", "1.0");
        // The ProgID tree lies outside the CLSID tree, so it has to be cleared separately before
        // it is written.
        reg.DeleteTree(kControlProgID);
        reg.SetValue(kControlProgID, "", TypeName(resources::kIdsControlType, kControlTypeName));
        reg.SetValue(std::string(kControlProgID) + "\\CLSID", "", to_string(kCLSID_ActiveKestrova));
    }
    {
        const std::string c = ClsidKey(kCLSID_ActiveKestrovaPropPage);
        reg.DeleteTree(c);
        reg.SetValue(c, "", TypeName(resources::kIdsPropPageType, kPropPageTypeName));
        reg.SetValue(c + "\\InprocServer32", "", module.string());
        reg.SetValue(c + "\\InprocServer32", "ThreadingModel", "Apartment");
        reg.SetValue(c + "\\ProgID", "", kPropPageProgID);
        reg.DeleteTree(kPropPageProgID);
        reg.SetValue(kPropPageProgID, "", TypeName(resources::kIdsPropPageType, kPropPageTypeName));
        reg.SetValue(std::string(kPropPageProgID) + "\\CLSID", "",
                     to_string(kCLSID_ActiveKestrovaPropPage));
    }
}

}  // namespace

// Works in two saved steps, type library first and classes second, and the returned code tells
// which one failed. After kSELFREG_E_CLASS the type library entries are already in the file.
HResult RegisterServer(const std::filesystem::path& modulePath,
                       const std::filesystem::path& registryPath, std::string* error) {
    RegistryFile reg;
    if (!LoadForChange(reg, registryPath, error)) return kSELFREG_E_TYPELIB;
    WriteTypeLibrary(reg, modulePath);
    if (!reg.Save(registryPath, error)) return kSELFREG_E_TYPELIB;

    // The second step starts again from the file on disk, so it builds on what the first one
    // saved.
    if (!LoadForChange(reg, registryPath, error)) return kSELFREG_E_CLASS;
    WriteClasses(reg, modulePath);
    if (!reg.Save(registryPath, error)) return kSELFREG_E_CLASS;
    return kS_OK;
}

HResult UnregisterServer(const std::filesystem::path& registryPath, std::string* error) {
    RegistryFile reg;
    if (!LoadForChange(reg, registryPath, error)) return kSELFREG_E_TYPELIB;
    // Without this version of the type library the call ends here, with the file unchanged and the
    // class keys not looked at. A second unregistration in a row therefore reports an error.
    if (!reg.HasKey(TypeLibVersionKey())) {
        if (error)
            *error = "type library " + to_string(kLIBID_ACTIVEKESTROVALib) +
                     " 1.0 is not registered in " + registryPath.string();
        return kSELFREG_E_TYPELIB;
    }
    reg.DeleteTree(TypeLibVersionKey());
    // The library key goes only when no other version is left below it: a "2.0" beside the removed
    // "1.0" keeps it.
    if (!reg.HasSubkeys(TypeLibKey())) reg.DeleteTree(TypeLibKey());
    reg.DeleteTree(InterfaceKey(kDIID_DActiveKestrova));
    reg.DeleteTree(InterfaceKey(kDIID_DActiveKestrovaEvents));
    if (!reg.Save(registryPath, error)) return kSELFREG_E_TYPELIB;

    if (!LoadForChange(reg, registryPath, error)) return kSELFREG_E_CLASS;
    // The results of DeleteTree are ignored, so class keys that are already gone do not make the
    // step fail.
    reg.DeleteTree(ClsidKey(kCLSID_ActiveKestrova));
    reg.DeleteTree(kControlProgID);
    reg.DeleteTree(ClsidKey(kCLSID_ActiveKestrovaPropPage));
    reg.DeleteTree(kPropPageProgID);
    if (!reg.Save(registryPath, error)) return kSELFREG_E_CLASS;
    return kS_OK;
}

// ---- Host side ------------------------------------------------------------------------------

namespace {

using GetClassObjectFn = HResult (*)(const Guid*, const Guid*, void**);
using CanUnloadNowFn = HResult (*)();

// One entry stands for one dlopen reference, which FreeUnusedModules gives back with dlclose.
struct LoadedModule {
    std::string path;
    void* handle;
};

// Guards the list returned by Modules(); both users of the list hold it for their whole run.
std::mutex g_modulesMutex;
// A local static is built on first use, so the list is ready even when called during another
// file's static initialisation.
std::vector<LoadedModule>& Modules() {
    static std::vector<LoadedModule> modules;
    return modules;
}

// Every folder above the file at real (a path without links): refused where others may write
// it without the sticky bit, since they could put another file in the module's place.
bool FoldersTrusted(const std::string& real, const std::string& what, std::string* why) {
    std::filesystem::path folder = std::filesystem::path(real).parent_path();
    for (;;) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) {
            if (why) *why = "refusing " + what + ": cannot check its folder " + folder.string();
            return false;
        }
        if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
            if (why) *why = "refusing " + what + ": others can write its folder " + folder.string();
            return false;
        }
        if (folder == folder.root_path() || folder.empty()) return true;
        folder = folder.parent_path();
    }
}

// The module at path, opened once (a link as its last part is refused), checked through that
// descriptor (a regular file, owner, mode, its folders) and loaded from that very file through
// /proc/self/fd: a file swapped in between the check and the load is never the one loaded.
void* OpenModule(const std::string& path, std::string* error) {
    std::lock_guard lock(g_modulesMutex);
    for (const LoadedModule& m : Modules())
        if (m.path == path) return m.handle;
    const std::string what = "the module " + path;
    std::string why;
    // The library's version links (libactivekestrova.so -> .so.1 -> .so.1.0.0) are followed only
    // where no other user could have put or changed them: the link is ours or root's and its
    // folders are trusted. The file they lead to is then opened without following a link.
    std::filesystem::path target = path;
    for (int hop = 0; hop < 8 && why.empty(); ++hop) {
        struct stat link {};
        if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        // A link's own mode means nothing: only who owns it.
        if (link.st_uid != 0 && link.st_uid != ::geteuid()) {
            why = "refusing " + what + ": the link " + target.string() + " belongs to user " +
                  std::to_string(link.st_uid) + ", neither root nor this user";
            break;
        }
        if (!FoldersTrusted(target.string(), what, &why)) break;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    const int fd =
        why.empty() ? ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
    if (!why.empty()) {
        // refused above
    } else if (fd < 0) {
        why = errno == ELOOP ? "refusing " + what + ": it is a link that leads too far"
                             : "cannot open " + path + ": " + std::strerror(errno);
    } else {
        struct stat st {};
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        std::error_code ec;
        const std::string real = std::filesystem::read_symlink(self, ec).string();
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            why = "refusing " + what + ": not a regular file";
        else if (Trusted(st, what, &why) && !ec && FoldersTrusted(real, what, &why))
            why.clear();
        else if (why.empty())
            why = "refusing " + what + ": cannot tell where it lies";
    }
    if (!why.empty()) {
        // The host may not show *error: a refused module is said on stderr as well.
        std::fprintf(stderr, "kestrova: %s\n", why.c_str());
        if (fd >= 0) ::close(fd);
        if (error) *error = why;
        return nullptr;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    void* handle = dlopen(self, RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!handle) {
        if (error) *error = std::string("cannot open ") + path + ": " + dlerror();
        return nullptr;
    }
    Modules().push_back({path, handle});
    return handle;
}

}  // namespace

HResult CreateInstanceByProgID(const std::string& progId, const Guid& iid, void** out,
                               std::string* error, const std::filesystem::path& registryPath) {
    if (!out) return kE_POINTER;
    *out = nullptr;
    RegistryFile reg;
    std::string why;
    if (!reg.Load(registryPath, &why)) {
        // The host may not show *error: a refused registry is said on stderr as well.
        std::fprintf(stderr, "kestrova: %s\n", why.c_str());
        if (error) *error = why;
        return kREGDB_E_CLASSNOTREG;
    }
    Guid clsid;
    const auto clsidText = reg.GetValue(progId + "\\CLSID");
    if (!clsidText || !ParseGuid(*clsidText, clsid)) {
        if (error) *error = progId + " is not registered in " + registryPath.string();
        return kREGDB_E_CLASSNOTREG;
    }
    const auto server = reg.GetValue(ClsidKey(clsid) + "\\InprocServer32");
    if (!server || server->empty()) {
        if (error) *error = "class " + *clsidText + " has no in-process server";
        return kREGDB_E_CLASSNOTREG;
    }
    void* handle = OpenModule(*server, error);
    if (!handle) return kCO_E_DLLNOTFOUND;
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (!getClassObject) {
        if (error) *error = *server + " does not export DllGetClassObject";
        return kCO_E_ERRORINDLL;
    }
    IClassFactoryObject* factory = nullptr;
    HResult hr = getClassObject(&clsid, &kIID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (!Succeeded(hr) || !factory) {
        if (error) *error = "DllGetClassObject answered " + HResultText(hr);
        return Succeeded(hr) ? kE_FAIL : hr;
    }
    hr = factory->CreateInstance(nullptr, iid, out);
    factory->Release();
    if (!Succeeded(hr) && error) *error = "CreateInstance answered " + HResultText(hr);
    return hr;
}

// Closes the modules that say they are no longer in use and returns how many. The mutex is held
// while DllCanUnloadNow runs, so that function must not call back into OpenModule or
// FreeUnusedModules.
int FreeUnusedModules() {
    std::lock_guard lock(g_modulesMutex);
    int closed = 0;
    auto& modules = Modules();
    for (auto it = modules.begin(); it != modules.end();) {
        auto canUnload = reinterpret_cast<CanUnloadNowFn>(dlsym(it->handle, "DllCanUnloadNow"));
        // A module that does not export DllCanUnloadNow cannot be asked and stays loaded.
        if (canUnload && canUnload() == kS_OK) {
            dlclose(it->handle);
            // The entry must go together with the handle; otherwise OpenModule would hand out a
            // closed one. The next request for this path opens the module again.
            it = modules.erase(it);
            ++closed;
        } else {
            ++it;
        }
    }
    return closed;
}

}  // namespace kestrova
