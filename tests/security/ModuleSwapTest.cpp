// A host opens the control's module by the path the registry names. Another user who can change
// that file or its folder must never get a library of their own loaded: the module is opened
// once, checked through that descriptor and loaded from it, and a folder (or one above it) that
// others may write without the sticky bit is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "control/Registry.h"
#include "tests/security/SecurityTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

fs::path BuiltModule() {
    return BinDir().parent_path() / "lib" / "libactivekestrova.so";
}
fs::path Intruder() {
    return BinDir().parent_path() / "lib" / "libkestrova_test_intruder.so";
}

// A registered copy of the module in its own folder, and the intruder's library beside it.
class ModuleSwap : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(BuiltModule()) || !fs::exists(Intruder()))
            GTEST_SKIP() << "the module or the intruder library was not built";
        folder_ = dir_ / "lib";
        fs::create_directory(folder_);
        ::chmod(folder_.c_str(), 0755);
        module_ = folder_ / "libactivekestrova.so";
        fs::copy_file(BuiltModule(), module_);
        std::string error;
        ASSERT_EQ(RegisterServer(module_, registry_, &error), kS_OK) << error;
    }
    // One host start: the exit status of `kestrova run --registered`, and whether it printed the
    // control's property.
    int HostStart(bool& created) {
        Child child(
            KestrovaBinary(), {"run", "--registered", "--get", "DeterminationThresholdHigh"},
            {{"KESTROVA_REGISTRY", registry_.string()}, {"KESTROVA_INTRUDER_LOG", log_.string()}});
        const int status = child.Wait(60);
        created = child.Out().find("92") != std::string::npos;
        last_ = child.Err();
        return status;
    }

    ScratchDir dir_;
    fs::path folder_, module_;
    fs::path registry_ = dir_ / "registry.ini";
    fs::path log_ = dir_ / "intruder.log";
    std::string last_;
};

// Finding: the module was checked by name (stat) and then loaded by name (dlopen). Another
// user's library is exchanged with the module over and over; in every host start either the
// checked module is loaded or nothing is, and the intruder's constructor never runs.
TEST_F(ModuleSwap, ALibrarySwappedInIsNeverLoaded) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const fs::path spare = folder_ / ".spare.so";
    fs::copy_file(Intruder(), spare);
    ASSERT_EQ(::chown(spare.c_str(), 65534, 65534), 0);
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, module_.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    });
    int created = 0;
    for (int i = 0; i < 300; ++i) {
        bool made = false;
        HostStart(made);
        created += made;
    }
    stop = true;
    attacker.join();
    EXPECT_FALSE(fs::exists(log_)) << "the intruder's library was loaded " << fs::file_size(log_)
                                   << " times in 300 host starts";
    EXPECT_GT(created, 0) << "the module itself is loaded between swaps; last: " << last_;
}

struct FolderCase {
    const char* name;
    mode_t folderMode;
    mode_t parentMode;
    uid_t linkOwner;  // the registry names a link to the module, this user's (0) or another's
    bool link;
    const char* why;  // on stderr; empty: the control is created
};

const FolderCase kFolderCases[] = {
    {"OwnFolders", 0755, 0755, 0, false, ""},
    {"StickyFolderWritableByOthers", 01777, 0755, 0, false, ""},
    {"FolderWritableByOthers", 0777, 0755, 0, false, "others can write its folder"},
    {"FolderAboveWritableByOthers", 0755, 0757, 0, false, "others can write its folder"},
    {"ModuleIsOwnVersionLink", 0755, 0755, 0, true, ""},
    {"ModuleIsAnotherUsersLink", 01777, 0755, 65534, true, "belongs to user 65534"},
    {"ModuleIsALinkInAFolderOthersWrite", 0777, 0755, 0, true, "others can write its folder"},
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleFolders : public ModuleSwap, public ::testing::WithParamInterface<FolderCase> {};

// The module's folders: one that others may write (without the sticky bit), here or above, is
// refused. The library's own version link is followed, but not one another user made or could
// change.
TEST_P(ModuleFolders, NoOtherUserCanPutALibraryInItsPlace) {
    const FolderCase& c = GetParam();
    if (c.linkOwner && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another user";
    if (c.link) {
        const fs::path real = folder_ / "libactivekestrova.so.1";
        fs::rename(module_, real);
        fs::create_symlink(real.filename(), module_);
        if (c.linkOwner) {
            ASSERT_EQ(::lchown(module_.c_str(), c.linkOwner, c.linkOwner), 0);
        }
    }
    ASSERT_EQ(::chmod(folder_.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.parentMode), 0);
    bool created = false;
    const int status = HostStart(created);
    ::chmod(dir_.path().c_str(), 0700);
    if (std::string(c.why).empty()) {
        EXPECT_EQ(status, 0) << last_;
        EXPECT_TRUE(created) << last_;
    } else {
        EXPECT_NE(status, 0);
        EXPECT_FALSE(created);
        EXPECT_NE(last_.find(c.why), std::string::npos) << last_;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ModuleFolders, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test
