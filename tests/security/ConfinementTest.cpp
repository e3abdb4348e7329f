// A host that declares the control safe for untrusted callers or data lets a script set its
// paths. Such a control reads and writes local files only in the allowed folders (the documents
// folder's Kestrova subfolder and those the registry file adds), saves only .jpg names and never
// replaces a file that is not a JPEG. Without the safety options the control keeps full access.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "control/Module.h"
#include "control/PathConfinement.h"
#include "hosts/cli/HeadlessSite.h"
#include "imaging/KitImage.h"
#include "tests/security/SecurityTestSupport.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

std::string MarkedFacialJpeg() {
    KitImage face;
    face.Create(120, 160);
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 160; ++y)
            face.SetPixelColor(x, y, RgbQuad{uint8_t(x * 2), uint8_t(y), 90, 0});
    std::vector<uint8_t> jpeg;
    face.EncodeJpeg(jpeg);
    InsertFacialInfo(jpeg, kNormalizationMark);
    return std::string(jpeg.begin(), jpeg.end());
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Confinement : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ModuleStartup()) << "engine did not start"; }
    void SetUp() override {
        // A relative path must never be written; if it were, it lands in the scratch folder.
        fs::current_path(cwd_.path());
        ASSERT_TRUE(control_.ok());
        control_.ole()->SetClientSite(&site_);
        allowed_ = docs_.path() / kAllowedSubfolder;
        fs::create_directory(allowed_);
        face_ = allowed_ / "face-in.jpg";
        WriteBytes(face_, MarkedFacialJpeg());
        WriteBytes(home_ / ".bashrc", "alias ls='ls -F'\n");
        WriteBytes(home_ / "private.jpg", MakeJpeg(64, 80));
        control_.Put("SilentMode", Variant::Bool(true));
    }

    // Loads a marked facial JPEG from the allowed folder and takes it over as the facial image,
    // so that a save has a face of the photo now loaded to deliver.
    void HaveFacialImage() {
        ASSERT_TRUE(control_.Put("InputImageURL", Variant::String(face_.string())));
        ASSERT_TRUE(control_.Call("ImageLoadURL").AsBool()) << "the allowed photo did not load";
        ASSERT_TRUE(control_.Call("MakeFacialImage").AsBool());
    }
    bool SaveTo(const fs::path& path) {
        control_.Put("OutputImageURL", Variant::String(path.string()));
        return control_.Call("ImageSaveURL").AsBool();
    }
    bool LoadFrom(const fs::path& path) {
        control_.Put("InputImageURL", Variant::String(path.string()));
        return control_.Call("ImageLoadURL").AsBool();
    }
    void AllowInRegistry(const fs::path& folder) {
        std::ofstream(registry_) << "[" << kAllowedFoldersKey << "]\nphotos=" << folder.string()
                                 << "\n";
        ::chmod(registry_.c_str(), 0644);
    }

    void TearDown() override {
        EXPECT_TRUE(ListFolder(cwd_.path()).empty()) << "a file was written by a relative path";
        fs::current_path(oldCwd_);
    }

    fs::path oldCwd_ = fs::current_path();
    ScratchDir cwd_;
    DocumentsFolderScope docs_;
    ScratchDir home_;
    ScratchDir extra_;
    ScratchDir state_;
    fs::path registry_ = state_ / "registry.ini";
    EnvScope registryEnv_{"KESTROVA_REGISTRY", registry_.string()};
    fs::path allowed_;
    fs::path face_;
    HeadlessSite site_{false};
    HostedControl control_;
};

// The reproducer: a script sets OutputImageURL to a dot file of the user and saves. Each
// safety option alone confines the control.
TEST_F(Confinement, ScriptCannotReplaceTheUsersFiles) {
    for (uint32_t option : {kSafeForUntrustedCaller, kSafeForUntrustedData}) {
        HostedControl control;
        control.ole()->SetClientSite(&site_);
        ASSERT_EQ(control.SetSafety(option, option), kS_OK);
        control.Put("SilentMode", Variant::Bool(true));
        control.Put("InputImageURL", Variant::String(face_.string()));
        ASSERT_TRUE(control.Call("ImageLoadURL").AsBool());
        ASSERT_TRUE(control.Call("MakeFacialImage").AsBool());
        control.Put("OutputImageURL", Variant::String((home_ / ".bashrc").string()));
        EXPECT_FALSE(control.Call("ImageSaveURL").AsBool()) << "option " << option;
        EXPECT_EQ(Slurp(home_ / ".bashrc"), "alias ls='ls -F'\n") << "option " << option;
    }
    EXPECT_EQ(ListFolder(docs_.path()), std::vector<std::string>{kAllowedSubfolder})
        << "a temporary image file was left behind";
}

struct SaveCase {
    const char* name;
    // The destination, under the allowed folder a, the registry's folder r or the home h.
    fs::path (*where)(const fs::path& a, const fs::path& r, const fs::path& h);
    // Prepares what stands there before the save.
    void (*prepare)(const fs::path& destination, const fs::path& h);
    bool saved;
};

const SaveCase kSaveCases[] = {
    {"NewJpegInTheKestrovaFolder", [](auto& a, auto&, auto&) { return a / "face.jpg"; },
     [](auto&, auto&) {}, true},
    {"UpperCaseJpgName", [](auto& a, auto&, auto&) { return a / "FACE.JPG"; }, [](auto&, auto&) {},
     true},
    {"NestedFolderInside", [](auto& a, auto&, auto&) { return a / "2026" / "face.jpg"; },
     [](auto& d, auto&) { fs::create_directories(d.parent_path()); }, true},
    {"ReplacesAnEarlierJpeg", [](auto& a, auto&, auto&) { return a / "old.jpg"; },
     [](auto& d, auto&) { WriteBytes(d, MakeJpeg(8, 8)); }, true},
    {"FolderAddedInTheRegistry", [](auto&, auto& r, auto&) { return r / "face.jpg"; },
     [](auto&, auto&) {}, true},
    {"OutsideTheAllowedFolders", [](auto&, auto&, auto& h) { return h / "face.jpg"; },
     [](auto&, auto&) {}, false},
    {"NotAJpgName", [](auto& a, auto&, auto&) { return a / "notes.txt"; }, [](auto&, auto&) {},
     false},
    {"ExistingFileThatIsNotAJpeg", [](auto& a, auto&, auto&) { return a / "list.jpg"; },
     [](auto& d, auto&) { WriteBytes(d, "plain text, not a picture\n"); }, false},
    {"DotDotOutOfTheFolder",
     [](auto& a, auto&, auto& h) { return a / ".." / ".." / h.filename() / "x.jpg"; },
     [](auto&, auto&) {}, false},
    {"LinkInsidePointingOutside", [](auto& a, auto&, auto&) { return a / "link.jpg"; },
     [](auto& d, auto& h) { fs::create_symlink(h / "private.jpg", d); }, false},
    {"FolderLinkInsidePointingOutside", [](auto& a, auto&, auto&) { return a / "out" / "x.jpg"; },
     [](auto& d, auto& h) { fs::create_directory_symlink(h, d.parent_path()); }, false},
    {"RelativePath", [](auto&, auto&, auto&) { return fs::path("C:\\faces\\x.jpg"); },
     [](auto&, auto&) {}, false},
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfinedSave : public Confinement, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(ConfinedSave, OnlyJpegsInAllowedFolders) {
    const SaveCase& c = GetParam();
    AllowInRegistry(extra_.path());
    ASSERT_EQ(control_.SetSafety(kSafeForUntrustedCaller | kSafeForUntrustedData,
                                 kSafeForUntrustedCaller | kSafeForUntrustedData),
              kS_OK);
    HaveFacialImage();
    const fs::path destination = c.where(allowed_, extra_.path(), home_.path());
    c.prepare(destination, home_.path());
    std::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(destination, ec));
    const std::string before = existed ? Slurp(destination) : std::string();
    const std::string privateBefore = Slurp(home_ / "private.jpg");

    EXPECT_EQ(SaveTo(destination), c.saved);
    if (c.saved) {
        std::vector<uint8_t> mark(16, 0);
        EXPECT_EQ(ReadFacialInfo(destination.string(), 16, mark.data()), 2)
            << "the delivered file is not a marked facial JPEG";
    } else {
        EXPECT_EQ(fs::exists(fs::symlink_status(destination, ec)), existed);
        if (existed) {
            EXPECT_EQ(Slurp(destination), before);
        }
    }
    EXPECT_EQ(Slurp(home_ / "private.jpg"), privateBefore);
    EXPECT_FALSE(fs::exists(home_ / "face.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Table, ConfinedSave, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LoadCase {
    const char* name;
    fs::path (*where)(const fs::path& a, const fs::path& r, const fs::path& h);
    bool loaded;
};

const LoadCase kLoadCases[] = {
    {"PhotoInTheKestrovaFolder", [](auto& a, auto&, auto&) { return a / "photo.jpg"; }, true},
    {"PhotoInTheRegistrysFolder", [](auto&, auto& r, auto&) { return r / "photo.jpg"; }, true},
    {"PhotoOutside", [](auto&, auto&, auto& h) { return h / "photo.jpg"; }, false},
    {"LinkInsideToAPhotoOutside", [](auto& a, auto&, auto&) { return a / "link.jpg"; }, false},
    {"DriveStylePath", [](auto&, auto&, auto&) { return fs::path("C:\\photos\\photo.jpg"); },
     false},
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfinedLoad : public Confinement, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ConfinedLoad, OnlyFromAllowedFolders) {
    const LoadCase& c = GetParam();
    AllowInRegistry(extra_.path());
    for (const fs::path& folder : {allowed_, extra_.path(), home_.path()})
        WriteBytes(folder / "photo.jpg", MakeJpeg(64, 80));
    fs::create_symlink(home_ / "photo.jpg", allowed_ / "link.jpg");
    ASSERT_EQ(control_.SetSafety(kSafeForUntrustedData, kSafeForUntrustedData), kS_OK);
    EXPECT_EQ(LoadFrom(c.where(allowed_, extra_.path(), home_.path())), c.loaded);
}

INSTANTIATE_TEST_SUITE_P(Table, ConfinedLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A registry file another user could change adds no folder.
TEST_F(Confinement, RegistryThatOthersCanWriteAddsNoFolder) {
    AllowInRegistry(extra_.path());
    ::chmod(registry_.c_str(), 0666);
    WriteBytes(extra_ / "photo.jpg", MakeJpeg(64, 80));
    ASSERT_EQ(control_.SetSafety(kSafeForUntrustedCaller, kSafeForUntrustedCaller), kS_OK);
    EXPECT_FALSE(LoadFrom(extra_ / "photo.jpg"));
}

// The file the operator picks in the open-file dialog may be loaded wherever it lies.
TEST_F(Confinement, OperatorsChoiceMayBeLoaded) {
    WriteBytes(home_ / "photo.jpg", MakeJpeg(64, 80));
    ASSERT_EQ(control_.SetSafety(kSafeForUntrustedCaller, kSafeForUntrustedCaller), kS_OK);
    EXPECT_FALSE(LoadFrom(home_ / "photo.jpg"));
    site_.SetFileScript([&](const std::string&) { return (home_ / "photo.jpg").string(); });
    EXPECT_EQ(control_.Call("CommonDlg").AsString(), (home_ / "photo.jpg").string());
    EXPECT_TRUE(LoadFrom(home_ / "photo.jpg"));
    EXPECT_FALSE(LoadFrom(home_ / "private.jpg")) << "the choice opens that one file only";
}

// RotationCheck writes beside its argument: a confined control turns a photo in the allowed
// folder and refuses one outside.
TEST_F(Confinement, RotationCheckOnlyInAllowedFolders) {
    WriteBytes(home_ / "side.jpg", SidewaysJpeg());
    WriteBytes(allowed_ / "side.jpg", SidewaysJpeg());
    ASSERT_EQ(control_.SetSafety(kSafeForUntrustedCaller, kSafeForUntrustedCaller), kS_OK);
    EXPECT_EQ(
        control_.Call("RotationCheck", {Variant::String((home_ / "side.jpg").string())}).AsString(),
        "");
    EXPECT_FALSE(fs::exists(home_ / "side.jpg.R.jpg"));
    const std::string inside = (allowed_ / "side.jpg").string();
    EXPECT_EQ(control_.Call("RotationCheck", {Variant::String(inside)}).AsString(),
              inside + ".R.jpg");
}

// A host that sets no option (the command line, the Qt host) keeps full local access; a request
// that sets nothing (an empty mask) confines nothing either.
TEST_F(Confinement, TrustedHostKeepsFullAccess) {
    ASSERT_EQ(control_.SetSafety(0, 0), kS_OK);
    HaveFacialImage();
    EXPECT_TRUE(SaveTo(home_ / "face.jpg"));
    EXPECT_TRUE(LoadFrom(home_ / "private.jpg"));
}

// The answers hosts rely on stay as they were.
TEST_F(Confinement, SafetyAnswersAreKept) {
    IObjectSafetyObject* safety = nullptr;
    ASSERT_EQ(control_.ole()->QueryInterface(kIID_IObjectSafety, reinterpret_cast<void**>(&safety)),
              kS_OK);
    uint32_t supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(kIID_IDispatch, &supported, &enabled), kS_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(kIID_IDispatch, 3, 3), kS_OK);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(kIID_IDispatch, 4, 4), kE_FAIL);
    safety->Release();
}

}  // namespace
}  // namespace kestrova::test
