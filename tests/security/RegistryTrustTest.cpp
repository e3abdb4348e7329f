// The registry file decides which module a host loads and runs. Without HOME it is found from
// the password database, never in a shared folder; a registry file, or a module named in it, that
// another user could have changed is refused with the reason on stderr.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "control/Registry.h"
#include "tests/security/SecurityTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

TEST(RegistryPath, WithoutHomeComesFromThePasswordDatabase) {
    // All three variables are cleared for the scope of the test, so that neither an explicit
    // registry path nor a config folder can take the place of the password database lookup.
    EnvScope registry("KESTROVA_REGISTRY", "", true);
    EnvScope config("XDG_CONFIG_HOME", "", true);
    EnvScope home("HOME", "", true);
    const struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const fs::path path = RegistryFile::DefaultPath();
    EXPECT_EQ(path, fs::path(pw->pw_dir) / ".config" / "kestrova" / "registry.ini");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: a
    // result of 0 would mean the path begins with /tmp.
    EXPECT_NE(path.string().rfind("/tmp", 0), 0u) << path;
}

struct TrustCase {
    const char* name;
    mode_t registryMode;
    // Since 0 stands for the current user, a row cannot name root as the other owner; moduleOwner
    // follows the same convention.
    uid_t registryOwner;  // 0: this user
    mode_t moduleMode;
    uid_t moduleOwner;
    const char* reason;  // on stderr; empty: the control is created
};

// The first row is the accepted baseline and each later row changes one thing in it. For example,
// 0664 adds only the group write bit to 0644, and 0757 only the write bit for others to 0755.
const TrustCase kCases[] = {
    {"OwnFilesAreUsed", 0644, 0, 0755, 0, ""},
    {"RegistryWritableByGroup", 0664, 0, 0755, 0, "its group or others can write it"},
    {"RegistryWritableByOthers", 0646, 0, 0755, 0, "its group or others can write it"},
    {"RegistryOfAnotherUser", 0644, 65534, 0755, 0, "belongs to user 65534"},
    {"ModuleWritableByGroup", 0644, 0, 0775, 0, "refusing the module"},
    {"ModuleWritableByOthers", 0644, 0, 0757, 0, "refusing the module"},
    {"ModuleOfAnotherUser", 0644, 0, 0755, 65534, "belongs to user 65534"},
};

void PrintTo(const TrustCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(RegistryTrust, OnlyFilesNoOtherUserCanChange) {
    const TrustCase& c = GetParam();
    if ((c.registryOwner || c.moduleOwner) && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const fs::path built = BinDir().parent_path() / "lib" / "libactivekestrova.so";
    if (!fs::exists(built)) GTEST_SKIP() << built << " was not built";
    ScratchDir dir;
    const fs::path module = dir / "libactivekestrova.so";
    const fs::path registry = dir / "registry.ini";
    // The test works on a copy, so the mode and owner changes below never touch the built library.
    fs::copy_file(built, module);
    std::string error;
    // Registering comes first because it creates the registry file whose mode and owner are then
    // changed.
    ASSERT_EQ(RegisterServer(module, registry, &error), kS_OK) << error;
    // An explicit chmod gives exactly the bits of the row, whatever the umask was when the files
    // were created.
    ASSERT_EQ(::chmod(registry.c_str(), c.registryMode), 0);
    ASSERT_EQ(::chmod(module.c_str(), c.moduleMode), 0);
    // An owner of 0 is turned into the effective user, and the group argument of -1 leaves the
    // group as it is.
    ASSERT_EQ(::chown(registry.c_str(), c.registryOwner ? c.registryOwner : ::geteuid(), -1), 0);
    ASSERT_EQ(::chown(module.c_str(), c.moduleOwner ? c.moduleOwner : ::geteuid(), -1), 0);

    Child child(KestrovaBinary(), {"run", "--registered", "--get", "DeterminationThresholdHigh"},
                {{"KESTROVA_REGISTRY", registry.string()}});
    const int status = child.Wait(120);
    if (std::string(c.reason).empty()) {
        EXPECT_EQ(status, 0) << child.Err();
        // 92 is the threshold the control reports, so finding it shows that the registered module
        // was loaded and answered. In the refused cases its absence from stdout shows that no
        // value was read.
        EXPECT_NE(child.Out().find("92"), std::string::npos) << child.Out();
    } else {
        EXPECT_NE(status, 0);
        EXPECT_NE(child.Err().find(c.reason), std::string::npos) << child.Err();
        EXPECT_EQ(child.Out().find("92"), std::string::npos) << child.Out();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryTrust, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test
