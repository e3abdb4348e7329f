// A confined control against a local attacker who can change the allowed folder while the
// control works in it: names swapped between a file and a link, a subfolder swapped with a link
// to another folder, hard links and other users' files, and folders whose names only begin like
// an allowed folder's. Each race runs a fixed number of tries; the attacker must win none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "control/PathConfinement.h"
#include "hosts/cli/HeadlessSite.h"
#include "imaging/KitImage.h"
#include "tests/security/SecurityTestSupport.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs step over and over on its own thread until destroyed; Pause() waits for the step under
// way to end, so that the test can look at the folder between two tries.
class Attacker {
  public:
    explicit Attacker(std::function<void()> step)
        : thread_([this, step] {
              while (!stop_) {
                  if (paused_) {
                      idle_ = true;
                      std::this_thread::yield();
                      continue;
                  }
                  idle_ = false;
                  step();
              }
          }) {}
    ~Attacker() {
        stop_ = true;
        thread_.join();
    }
    void Pause() {
        paused_ = true;
        while (!idle_)
            std::this_thread::yield();
    }
    void Resume() {
        idle_ = false;
        paused_ = false;
    }

  private:
    std::atomic<bool> stop_{false}, paused_{false}, idle_{false};
    std::thread thread_;
};

class ConfinementRace : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ModuleStartup()); }
    void SetUp() override {
        ctrl_.SetSite(&site_);
        ctrl_.ConfineLocalFiles();
        ctrl_.m_silentMode = true;
        allowed_ = docs_.path() / kAllowedSubfolder;
        fs::create_directory(allowed_);
        WriteBytes(allowed_ / "own.jpg", MakeJpeg(120, 160));
        WriteBytes(outside_ / "private.jpg", MakeJpeg(64, 80));
    }
    bool Load(const fs::path& path) {
        ctrl_.m_inputImageURL = path.string();
        return ctrl_.ImageLoadURL();
    }
    // Loads the allowed photo and marks a facial image of it, ready to save.
    void HaveFacialImage() {
        ASSERT_TRUE(Load(allowed_ / "own.jpg"));
        ctrl_.m_facialImage.Create(120, 160);
        ctrl_.m_facialImageOfPhoto = true;
    }
    // A load in between forgets the facial image's photo: the face is taken as the photo's again.
    bool Save(const fs::path& path) {
        ctrl_.m_facialImageOfPhoto = true;
        ctrl_.m_outputImageURL = path.string();
        return ctrl_.ImageSaveURL();
    }

    DocumentsFolderScope docs_;
    ScratchDir outside_;
    ScratchDir state_;
    EnvScope registryEnv_{"KESTROVA_REGISTRY", (state_ / "registry.ini").string()};
    fs::path allowed_;
    HeadlessSite site_{false};
    CActiveKestrovaCtrl ctrl_;
};

// Finding: a name in the allowed folder, swapped between a photo and a link to a private photo,
// let loads decode the private one.
// The name and a spare are exchanged as fast as the kernel allows, one of them a photo and the
// other a link to the private photo, so the name is each in turn between any two steps.
TEST_F(ConfinementRace, ALinkSwappedInIsNeverLoaded) {
    const fs::path name = allowed_ / "swap.jpg", spare = allowed_ / ".spare";
    const std::string photo = MakeJpeg(120, 160);
    WriteBytes(name, photo);
    fs::create_symlink(outside_ / "private.jpg", spare);
    Attacker attacker(
        [&] { ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE); });
    int wins = 0, loads = 0;
    for (int i = 0; i < 2000; ++i) {
        if (!Load(name)) continue;
        ++loads;
        if (ctrl_.m_photo.Width() == 64) ++wins;
    }
    EXPECT_EQ(wins, 0) << "of 2000 loads, " << loads << " succeeded";
    attacker.Pause();
    if (fs::is_symlink(name))
        ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    EXPECT_TRUE(Load(name)) << "the photo itself loads once the swapping stops";
}

// Finding: an allowed subfolder swapped with a link to another folder between the check and
// the read.
TEST_F(ConfinementRace, AFolderSwappedInIsNeverLoadedFrom) {
    fs::create_directory(allowed_ / ".real");
    WriteBytes(allowed_ / ".real" / "private.jpg", MakeJpeg(120, 160));
    const fs::path sub = allowed_ / "sub";
    Attacker attacker([&] {
        const fs::path link = allowed_ / ".link";
        fs::remove(link);
        fs::create_symlink(outside_.path(), link);
        ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), 0);
        fs::remove(link);
        fs::create_symlink(allowed_ / ".real", link);
        ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, sub.c_str(), 0);
    });
    int wins = 0, loads = 0;
    for (int i = 0; i < 2000; ++i) {
        if (!Load(sub / "private.jpg")) continue;
        ++loads;
        if (ctrl_.m_photo.Width() == 64) ++wins;
    }
    EXPECT_EQ(wins, 0) << "of 2000 loads, " << loads << " succeeded";
}

// Finding: an allowed subfolder swapped with a link to another folder let saves write outside.
TEST_F(ConfinementRace, AFolderSwappedInIsNeverWrittenTo) {
    HaveFacialImage();
    fs::create_directory(allowed_ / ".real");
    const fs::path sub = allowed_ / "out";
    Attacker attacker([&] {
        const fs::path link = allowed_ / ".link";
        fs::remove(link);
        fs::create_symlink(outside_.path(), link);
        ::rename(link.c_str(), sub.c_str());
        fs::create_symlink(allowed_ / ".real", link);
        ::rename(link.c_str(), sub.c_str());
    });
    int wins = 0, saves = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "face" + std::to_string(i) + ".jpg";
        saves += Save(sub / name);
        wins += fs::exists(outside_ / name);
    }
    EXPECT_EQ(wins, 0) << "of 2000 saves, " << saves << " succeeded";
    EXPECT_GT(saves, 0) << "saves into the real folder go through between swaps";
}

// Finding: the rule that a file which is not a JPEG is never replaced was skipped by the same
// race. The name holds a JPEG and the user's notes in turn (exchanged, so the attacker destroys
// nothing itself); after every save the notes must still be there.
TEST_F(ConfinementRace, AFileThatIsNotAJpegIsNeverReplacedByARace) {
    HaveFacialImage();
    const fs::path name = allowed_ / "face.jpg", spare = allowed_ / ".spare";
    WriteBytes(name, MakeJpeg(16, 16));
    WriteBytes(spare, "the user's notes\n");
    Attacker attacker(
        [&] { ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE); });
    int wins = 0, saves = 0;
    for (int i = 0; i < 2000; ++i) {
        saves += Save(name);
        attacker.Pause();
        const bool kept =
            Slurp(name) == "the user's notes\n" || Slurp(spare) == "the user's notes\n";
        if (!kept) {
            ++wins;
            WriteBytes(fs::exists(spare) && Slurp(spare).rfind("\xFF\xD8", 0) == 0 ? name : spare,
                       "the user's notes\n");
        }
        attacker.Resume();
    }
    EXPECT_EQ(wins, 0) << "of 2000 saves, " << saves << " succeeded";
    EXPECT_GT(saves, 0);
}

// RotationCheck reads and writes like a load and a save: a link swapped in at the photo's name
// never gets the private photo's upright copy written into the allowed folder.
TEST_F(ConfinementRace, RotationCheckNeverTurnsALinkedPhoto) {
    WriteBytes(outside_ / "private-sideways.jpg", SidewaysJpeg(40, 30));
    const std::string own = SidewaysJpeg(64, 48);
    const fs::path name = allowed_ / "turn.jpg", spare = allowed_ / ".spare";
    WriteBytes(name, own);
    fs::create_symlink(outside_ / "private-sideways.jpg", spare);
    Attacker attacker(
        [&] { ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE); });
    int wins = 0, turned = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string copy = ctrl_.RotationCheck(name.string());
        if (copy.empty()) continue;
        ++turned;
        KitImage upright;
        ASSERT_TRUE(upright.Load(copy));
        if (upright.Width() == 30) ++wins;  // the private photo, turned a quarter
        fs::remove(copy);
    }
    EXPECT_EQ(wins, 0) << "of 1000 checks, " << turned << " wrote a copy";
    attacker.Pause();
    fs::remove(name);
    WriteBytes(name, own);
    EXPECT_EQ(ctrl_.RotationCheck(name.string()), name.string() + ".R.jpg")
        << "the allowed photo is turned once the swapping stops";
}

// Finding: a hard link in the allowed folder reads a file from outside it; another user's file
// there is refused the same way. The user's own file with a single link loads.
TEST_F(ConfinementRace, HardLinksAndOtherUsersFilesAreRefused) {
    ASSERT_EQ(::link((outside_ / "private.jpg").c_str(), (allowed_ / "linked.jpg").c_str()), 0);
    EXPECT_FALSE(Load(allowed_ / "linked.jpg"));
    EXPECT_TRUE(Load(allowed_ / "own.jpg"));
    EXPECT_EQ(ctrl_.m_photo.Width(), 120);
    if (::geteuid() == 0) {
        WriteBytes(allowed_ / "theirs.jpg", MakeJpeg(64, 80));
        ASSERT_EQ(::chown((allowed_ / "theirs.jpg").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(Load(allowed_ / "theirs.jpg"));
    }
}

// The folder boundary: a folder whose name only begins with an allowed folder's name is
// outside, for reading and for writing, by every spelling.
TEST_F(ConfinementRace, AFolderNamedLikeAnAllowedOneIsOutside) {
    HaveFacialImage();
    const fs::path parent = docs_.path();
    const fs::path evil = parent / (std::string(kAllowedSubfolder) + "Evil");
    const fs::path bare = parent / (std::string(kAllowedSubfolder) + "2");
    fs::create_directory(evil);
    fs::create_directory(bare);
    WriteBytes(evil / "p.jpg", MakeJpeg(64, 80));
    WriteBytes(bare / "p.jpg", MakeJpeg(64, 80));
    const fs::path spellings[] = {
        evil / "p.jpg", bare / "p.jpg",
        allowed_ / ".." / (std::string(kAllowedSubfolder) + "Evil") / "p.jpg",
        allowed_.string() + "Evil/p.jpg"};
    for (const fs::path& p : spellings) {
        EXPECT_FALSE(MayReadConfined(p.string(), {})) << p;
        std::string why;
        const int fd = OpenConfinedForReading(p.string(), {}, &why);
        EXPECT_LT(fd, 0) << p;
        if (fd >= 0) ::close(fd);
        EXPECT_FALSE(Load(p)) << p;
        const fs::path out = p.parent_path() / "face.jpg";
        EXPECT_FALSE(MayWriteConfined(out.string(), {})) << out;
        EXPECT_FALSE(Save(out)) << out;
        EXPECT_FALSE(fs::exists(out)) << out;
    }
    // The allowed folder itself and what lies below it stay allowed.
    fs::create_directory(allowed_ / "Evil");
    EXPECT_TRUE(Save(allowed_ / "Evil" / "face.jpg"));
    EXPECT_TRUE(Load(allowed_ / "Evil" / "face.jpg"));
    // A folder the registry adds has the same boundary.
    const fs::path extra = outside_ / "photos";
    fs::create_directory(extra);
    fs::create_directory(outside_ / "photos2");
    WriteBytes(outside_ / "photos2" / "p.jpg", MakeJpeg(64, 80));
    std::ofstream(state_ / "registry.ini")
        << "[" << kAllowedFoldersKey << "]\nphotos=" << extra.string() << "\n";
    ::chmod((state_ / "registry.ini").c_str(), 0644);
    EXPECT_FALSE(Load(outside_ / "photos2" / "p.jpg"));
    EXPECT_FALSE(Save(outside_ / "photos2" / "face.jpg"));
    EXPECT_TRUE(Save(extra / "face.jpg"));
}

// Finding: with the safety options set, LoginPW was still returned through dispatch. A
// confined control takes the login but never gives it back; a trusted host still reads it.
TEST(ConfinedLogin, IsNeverReturnedThroughDispatch) {
    ASSERT_TRUE(ModuleStartup());
    for (const bool confined : {true, false}) {
        HostedControl control;
        ASSERT_TRUE(control.ok());
        if (confined) {
            ASSERT_EQ(control.SetSafety(kSafeForUntrustedCaller, kSafeForUntrustedCaller), kS_OK);
        }
        ASSERT_TRUE(control.Put("LoginPW", Variant::String("hostSecret")));
        EXPECT_EQ(control.Get("LoginPW").AsString(), confined ? "" : "hostSecret");
        EXPECT_EQ(control.Get("loginpw").AsString(), confined ? "" : "hostSecret");
    }
}

}  // namespace
}  // namespace kestrova::test
