// Every file the system writes goes through one helper: a new temporary file created exclusively,
// never through a link, in the destination's folder, then renamed over the destination. A hostile
// user of a shared folder plants links, FIFOs and hard links where the system writes; none of
// them may redirect, block or widen what is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/FileSafety.h"
#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "control/Persistence.h"
#include "engine/Determination.h"
#include "imaging/KitImage.h"
#include "tests/control/ControlTestUtil.h"
#include "tests/security/SecurityTestSupport.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/FacialInfo.h"
#include "transfer/FileUtil.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

bool IsRegular(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sets the umask for one scope.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }

  private:
    mode_t saved_;
};

// One way the system writes a file: the JPEG save, the delivered copy, the state file, the
// record rewrite (of a JPEG already at the path) and the helper itself.
struct Writer {
    const char* name;
    std::function<bool(const fs::path& destination, const fs::path& scratch)> write;
    mode_t newMode;  // the mode of a new file under umask 022
};

std::vector<Writer> Writers() {
    return {
        {"KitImageSave",
         [](const fs::path& d, const fs::path&) {
             KitImage image;
             return image.Create(16, 16) && image.Save(d.string());
         },
         0644},
        {"DeliveredCopy",
         [](const fs::path& d, const fs::path& scratch) {
             WriteBytes(scratch / "source.jpg", MakeJpeg(8, 8));
             return CopyFileReplacing((scratch / "source.jpg").string(), d.string());
         },
         0644},
        {"StateFile",
         [](const fs::path& d, const fs::path&) {
             std::string error;
             return WriteFileAtomically(d, "ImageMode=0\n", &error);
         },
         0644},
        {"Helper",
         [](const fs::path& d, const fs::path&) { return WriteFileSafely(d.string(), "bytes"); },
         0644},
    };
}

class SafeWrite : public ::testing::Test {
  protected:
    UmaskScope umask_{022};
    ScratchDir shared_;  // a folder other users can write to
    ScratchDir scratch_;
    fs::path victim_ = scratch_ / "secret.conf";
    void SetUp() override { WriteBytes(victim_, "root's secret\n"); }
};

// A link planted at the destination is replaced, never written through.
TEST_F(SafeWrite, LinkAtTheDestinationIsReplacedNotFollowed) {
    for (const Writer& w : Writers()) {
        const fs::path d = shared_ / (std::string(w.name) + ".out");
        fs::create_symlink(victim_, d);
        EXPECT_TRUE(w.write(d, scratch_.path())) << w.name;
        EXPECT_EQ(Slurp(victim_), "root's secret\n") << w.name;
        EXPECT_TRUE(IsRegular(d)) << w.name << ": the destination is still the link";
        EXPECT_EQ(ModeOf(d), w.newMode) << w.name;
    }
}

// A FIFO, a folder or a device at the destination is left alone, and nothing blocks on it.
TEST_F(SafeWrite, SomethingOtherThanAFileAtTheDestinationIsLeftAlone) {
    for (const Writer& w : Writers()) {
        const fs::path fifo = shared_ / (std::string(w.name) + ".fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        EXPECT_FALSE(w.write(fifo, scratch_.path())) << w.name;
        struct stat st {};
        EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << w.name;

        const fs::path folder = shared_ / (std::string(w.name) + ".dir");
        fs::create_directory(folder);
        EXPECT_FALSE(w.write(folder, scratch_.path())) << w.name;
        EXPECT_TRUE(fs::is_directory(folder)) << w.name;
    }
    EXPECT_EQ(ListFolder(shared_.path()).size(), 2 * Writers().size())
        << "a temporary file was left behind";
}

// A private file stays private when it is rewritten, whatever the umask would give a new one.
TEST_F(SafeWrite, ReplacedFileKeepsItsNarrowerMode) {
    for (const Writer& w : Writers()) {
        const fs::path d = scratch_ / (std::string(w.name) + ".private");
        WriteBytes(d, "old");
        ::chmod(d.c_str(), 0600);
        EXPECT_TRUE(w.write(d, scratch_.path())) << w.name;
        EXPECT_EQ(ModeOf(d), 0600u) << w.name;
        EXPECT_NE(Slurp(d), "old") << w.name;
    }
}

// The record is added to the facial JPEG through the same helper: a replaced file keeps its
// mode and the result is whole.
TEST_F(SafeWrite, RecordRewriteKeepsTheFileWhole) {
    const fs::path face = scratch_ / "face.jpg";
    WriteBytes(face, MakeJpeg(8, 8));
    ::chmod(face.c_str(), 0640);
    ASSERT_TRUE(WriteFacialInfo(face.string(), kNormalizationMark));
    EXPECT_TRUE(HasNormalizationMark(face.string()));
    EXPECT_EQ(ModeOf(face), 0640u);
    EXPECT_EQ(ListFolder(scratch_.path()), (std::vector<std::string>{"face.jpg", "secret.conf"}));
}

// The reproducer: another user links out/report.csv.tmp to root's secret; batch must neither
// overwrite the secret nor leave report.csv as the attacker's link.
TEST_F(SafeWrite, BatchReportIgnoresAPlantedTemporaryName) {
    ScratchDir in;
    const fs::path out = shared_.path();
    for (const char* planted : {"report.csv.tmp", "report.csv.new", ".report.csv.tmp"})
        fs::create_symlink(victim_, out / planted);
    const ProcessResult r = RunProcess(KestrovaBinary(), {"batch", in.path().string(), "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(victim_), "root's secret\n");
    EXPECT_TRUE(IsRegular(out / "report.csv"));
    EXPECT_EQ(Slurp(out / "report.csv").rfind("path,detection_code", 0), 0u);
}

// kestrova rotate -o OUT writes its copy like every other file: a link planted at OUT is
// replaced, never written through.
TEST_F(SafeWrite, RotateOutputReplacesAPlantedLink) {
    WriteBytes(scratch_ / "side.jpg", SidewaysJpeg(64, 48));
    const fs::path out = shared_ / "upright.jpg";
    fs::create_symlink(victim_, out);
    const ProcessResult r = RunProcess(
        KestrovaBinary(), {"rotate", "-o", out.string(), (scratch_ / "side.jpg").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(victim_), "root's secret\n");
    EXPECT_TRUE(IsRegular(out));
    KitImage upright;
    EXPECT_TRUE(upright.Load(out.string()));
    EXPECT_EQ(upright.Width(), 48);
}

// kestrova run --save-state onto an existing owner-only file keeps it owner-only.
TEST_F(SafeWrite, SaveStateDoesNotWidenAPrivateFile) {
    const fs::path state = scratch_ / "state.txt";
    WriteBytes(state, "LoginID=old\n");
    ::chmod(state.c_str(), 0600);
    const ProcessResult r =
        RunProcess(KestrovaBinary(), {"run", "--set", "LoginID=op", "--save-state", state});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ModeOf(state), 0600u);
    EXPECT_NE(Slurp(state).find("LoginID=op"), std::string::npos);
    const fs::path fresh = scratch_ / "fresh.txt";
    ASSERT_EQ(RunProcess(KestrovaBinary(), {"run", "--save-state", fresh}).status, 0);
    EXPECT_EQ(ModeOf(fresh), 0644u) << "a new state file is an ordinary file of the user";
}

// ---- The debug copy --------------------------------------------------------------------------

class DebugCopy : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ModuleStartup()) << "engine did not start"; }
    void SetUp() override { SetDebugCopyFolder(folder_.path().string()); }
    void TearDown() override { SetDebugCopyFolder(""); }
    static std::vector<Rgb> Face() { return std::vector<Rgb>(120 * 160, Rgb{10, 20, 30}); }
    ScratchDir folder_;
    ScratchDir elsewhere_;
};

struct PlantedCase {
    const char* name;
    // Plants something at the copy's path; victim is a file of the user that must not change.
    void (*plant)(const fs::path& copy, const fs::path& victim);
    bool rootOnly;
};

const PlantedCase kPlanted[] = {
    {"HardLinkToAnotherFile",
     [](const fs::path& copy, const fs::path& victim) { fs::create_hard_link(victim, copy); },
     false},
    {"SymbolicLink",
     [](const fs::path& copy, const fs::path& victim) { fs::create_symlink(victim, copy); }, false},
    {"AnotherUsersOpenFile",
     [](const fs::path& copy, const fs::path&) {
         WriteBytes(copy, "planted");
         ::chmod(copy.c_str(), 0666);
         ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
     },
     true},
    {"Fifo", [](const fs::path& copy, const fs::path&) { ::mkfifo(copy.c_str(), 0666); }, false},
};

// A planted file, a hard link or a link at D_Test.raw never receives the face.
TEST_F(DebugCopy, PlantedFilesNeverReceiveTheFace) {
    for (const PlantedCase& c : kPlanted) {
        if (c.rootOnly && ::geteuid() != 0) continue;  // only root can give a file away
        ScratchDir folder;
        SetDebugCopyFolder(folder.path().string());
        const fs::path copy = folder / kDebugCopyName;
        const fs::path victim = elsewhere_ / (std::string(c.name) + ".txt");
        WriteBytes(victim, "the user's own file");
        c.plant(copy, victim);
        const std::string before = IsRegular(copy) ? Slurp(copy) : std::string();
        std::vector<Rgb> face = Face();
        EXPECT_FALSE(WriteDebugCopy(face.data())) << c.name;
        EXPECT_EQ(Slurp(victim), "the user's own file") << c.name;
        if (IsRegular(copy)) {
            EXPECT_EQ(Slurp(copy), before) << c.name;
        }
    }
}

// An earlier copy of this user is replaced and narrowed to owner-only.
TEST_F(DebugCopy, OwnEarlierCopyIsReplacedOwnerOnly) {
    UmaskScope umask(0);
    const fs::path copy = folder_ / kDebugCopyName;
    WriteBytes(copy, std::string(100000, 'x'));
    ::chmod(copy.c_str(), 0666);
    std::vector<Rgb> face = Face();
    EXPECT_TRUE(WriteDebugCopy(face.data()));
    EXPECT_EQ(ModeOf(copy), 0600u);
    EXPECT_EQ(fs::file_size(copy), 57600u);
}

// Where the copy goes when the control runs a determination: the documents folder, else the
// private state folder, created owner-only. Never the current folder.
struct PlaceCase {
    const char* name;
    bool documentsEnv;     // XDG_DOCUMENTS_DIR names an existing folder
    bool homeDocuments;    // ~/Documents exists
    bool stateHomeEnv;     // XDG_STATE_HOME is set
    const char* expected;  // relative to: d documents, h home, s state home
};

const PlaceCase kPlaces[] = {
    {"DocumentsFromTheEnvironment", true, true, true, "d/D_Test.raw"},
    {"DocumentsInTheHomeFolder", false, true, true, "h/Documents/D_Test.raw"},
    {"StateHomeWithoutDocuments", false, false, true, "s/kestrova/D_Test.raw"},
    {"DefaultStateFolderWithoutDocuments", false, false, false,
     "h/.local/state/kestrova/D_Test.raw"},
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class DebugCopyPlace : public ::testing::TestWithParam<PlaceCase> {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ModuleStartup()) << "engine did not start"; }
};

TEST_P(DebugCopyPlace, NeverTheCurrentFolder) {
    const PlaceCase& c = GetParam();
    ScratchDir root;
    const fs::path documents = root / "d", home = root / "h", state = root / "s",
                   cwd = root / "cwd";
    fs::create_directories(cwd);
    fs::create_directories(home);
    if (c.documentsEnv) fs::create_directories(documents);
    if (c.homeDocuments) fs::create_directories(home / "Documents");
    EnvScope docsEnv("XDG_DOCUMENTS_DIR", documents.string(), !c.documentsEnv);
    EnvScope homeEnv("HOME", home.string());
    EnvScope configEnv("XDG_CONFIG_HOME", (root / "config").string());
    EnvScope stateEnv("XDG_STATE_HOME", state.string(), !c.stateHomeEnv);
    const fs::path old = fs::current_path();
    fs::current_path(cwd);

    CActiveKestrovaCtrl ctrl;
    ctrl.m_silentMode = true;
    ctrl.m_detectionResultCode = kDetectionNoFace;  // no manual flow after the run
    ctrl.m_ownStore->filled = true;
    Variant result;
    const DispatchError e =
        Invoke(ctrl, FindMember("Determination")->dispid, InvokeKind::kMethod, {}, &result);
    fs::current_path(old);
    SetDebugCopyFolder("");
    ASSERT_EQ(e, DispatchError::kOk);

    EXPECT_TRUE(ListFolder(cwd).empty()) << "the debug copy landed in the current folder";
    const fs::path copy = root / c.expected;
    EXPECT_TRUE(IsRegular(copy)) << copy;
    EXPECT_EQ(ModeOf(copy), 0600u);
    if (std::string(c.expected).find("kestrova") != std::string::npos) {
        EXPECT_EQ(ModeOf(copy.parent_path()), 0700u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DebugCopyPlace, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test
