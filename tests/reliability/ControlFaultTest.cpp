// Faults around one registration, driven through the control as a host drives it: photos that
// declare a huge picture in every format, photos of 0, 1 and 10000 pixels a side, a documents
// folder where no temporary file can be made, a full disk, unreadable files, and hand-placed
// pupils at the corners of a photo or a whole photo apart. Each must end in a clear result that
// loses nothing the host already had and leaves no file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "hosts/cli/HeadlessSite.h"
#include "imaging/KitImage.h"
#include "tests/dialogs/RecordingCanvas.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova::test {
namespace {

constexpr char kCannotLoad[] = "이미지를 불러올 수 없습니다.";

using Bytes = std::vector<uint8_t>;

void Put16le(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32le(Bytes& b, size_t at, uint32_t v) {
    Put16le(b, at, v & 0xFFFF);
    Put16le(b, at + 2, v >> 16);
}
void Put16be(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void Put32be(Bytes& b, size_t at, uint32_t v) {
    Put16be(b, at, v >> 16);
    Put16be(b, at + 2, v & 0xFFFF);
}
std::string ReadFile(const std::filesystem::path& path) {
    const Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}
Bytes Seed(const char* relative) {
    return ReadBytes(SourceDir() / "fuzz/corpus" / relative);
}
// The first BITMAPINFOHEADER (size field 40) at or after from.
size_t FindInfoHeader(const Bytes& b, size_t from) {
    for (size_t i = from; i + 12 <= b.size(); ++i)
        if (b[i] == 40 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 0) return i;
    return b.size();
}

// ---- Photos that declare a picture of billions of pixels, a few hundred bytes each ----------

Bytes BombJpeg() {
    KitImage small;
    small.Create(8, 8);
    Bytes jpeg;
    small.EncodeJpeg(jpeg);
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            Put16be(jpeg, i + 5, 60000);
            Put16be(jpeg, i + 7, 60000);
            break;
        }
    return jpeg;
}
Bytes BombPng() {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                 'R',  0,   0,   0,   0,    0,    0,    0,    0, 8, 2, 0,  0,   0};
    Put32be(png, 16, 1u << 20);
    Put32be(png, 20, 1u << 20);
    const uint32_t crc = Crc32(png.data() + 12, 17);
    png.resize(33);
    Put32be(png, 29, crc);
    png.insert(png.end(), {0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0});
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return png;
}
Bytes BombGif() {
    return {'G', 'I', 'F', '8', '9', 'a', 0x60, 0xEA, 0x60, 0xEA, 0x80, 0,
            0,   0,   0,   0,   255, 255, 255,  0x2C, 0,    0,    0,    0,
            1,   0,   1,   0,   0,   2,   2,    0x4C, 0x01, 0,    0x3B};
}
Bytes BombTiff() {
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) {
        t.push_back(uint8_t(v));
        t.push_back(uint8_t(v >> 8));
    };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag);
        u16(type);
        u16(1);
        u16(0);
        if (type == 3) {
            u16(uint16_t(value));
            u16(0);
        } else {
            u16(uint16_t(value));
            u16(uint16_t(value >> 16));
        }
    };
    u16(8);
    entry(256, 4, 1u << 20);
    entry(257, 4, 1u << 20);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, 200);
    entry(278, 4, 1u << 20);
    entry(279, 4, 4096);
    u16(0);
    u16(0);
    t.resize(210, 0);
    return t;
}
Bytes BombBmp() {
    Bytes b = Seed("bmp_fuzz/pal8.bmp");
    const size_t h = FindInfoHeader(b, 14);
    Put32le(b, h + 4, 60000);
    Put32le(b, h + 8, 60000);
    return b;
}
Bytes BombIco() {
    Bytes b = Seed("ico_fuzz/bmp.ico");
    const size_t h = FindInfoHeader(b, 6 + 16);
    Put32le(b, h + 4, 60000);
    Put32le(b, h + 8, 120000);  // an icon's bitmap counts the AND mask in its height
    return b;
}
Bytes BombIcoPng() {
    Bytes b = Seed("ico_fuzz/png.ico");
    for (size_t i = 0; i + 16 < b.size(); ++i)
        if (std::memcmp(&b[i], "IHDR", 4) == 0) {
            Put32be(b, i + 4, 1u << 20);
            Put32be(b, i + 8, 1u << 20);
            Put32be(b, i + 17, Crc32(&b[i], 17));
            break;
        }
    return b;
}
// A TGA header has no signature; the footer of the newer layout is what makes these bytes a TGA
// although they hold far fewer pixels than declared.
void AddTgaFooter(Bytes& b) {
    static const char kFooter[] = "TRUEVISION-XFILE.";
    b.insert(b.end(), 8, 0);
    b.insert(b.end(), kFooter, kFooter + sizeof(kFooter));
}
Bytes BombTga() {
    Bytes b = Seed("tga_fuzz/rgb24.tga");
    Put16le(b, 12, 65535);
    Put16le(b, 14, 65535);
    AddTgaFooter(b);
    return b;
}
Bytes BombTgaRle() {
    Bytes b = Seed("tga_fuzz/rgba_rle.tga");
    Put16le(b, 12, 65535);
    Put16le(b, 14, 65535);
    AddTgaFooter(b);
    return b;
}
Bytes BombPcx() {
    Bytes b = Seed("pcx_fuzz/rgb24.pcx");
    Put16le(b, 4, 0);
    Put16le(b, 6, 0);
    Put16le(b, 8, 65534);
    Put16le(b, 10, 65534);
    Put16le(b, 66, 65535);  // bytes per line
    return b;
}
Bytes BombWbmp() {
    // Type 0, fixed header 0, then width and height as multi-byte integers of 2^28 each.
    return {0, 0, 0x81, 0x80, 0x80, 0x80, 0x00, 0x81, 0x80, 0x80, 0x80, 0x00, 0xFF, 0xFF};
}
Bytes BombWmf() {
    Bytes b = Seed("wmf_fuzz/stretchdib.wmf");
    const size_t h = FindInfoHeader(b, 22);
    Put32le(b, h + 4, 60000);
    Put32le(b, h + 8, 60000);
    return b;
}

struct BombCase {
    const char* name;
    Bytes (*make)();
    // A WBMP has no signature either: a header that declares more pixels than the file holds is
    // not taken for one, and a file that is no image fails without a message.
    codecs::DecodeError want = codecs::DecodeError::kTooLarge;
};
void PrintTo(const BombCase& c, std::ostream* os) {
    *os << c.name;
}

// ---- A control with a photo, a facial image and a filled store, as a host has it ------------

struct Snapshot {
    int displayState = 0;
    int photoWidth = 0, photoHeight = 0;
    Bytes facial;
    Rgb storeCell{};
    bool storeFilled = false;
    int workingWidth = 0, workingHeight = 0;
    const void* engineHolder = nullptr;
    bool operator==(const Snapshot&) const = default;
};

// Scoped environment variable (restored, or removed, at the end of the test).
class EnvScope {
  public:
    EnvScope(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        had_ = std::getenv(name) != nullptr;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvScope() {
        if (had_)
            ::setenv(name_, saved_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

class ControlFault : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ModuleStartup()) << "engine did not start"; }
    void SetUp() override {
        SetDebugCopyFolder(debug_.path().string());
        ctrl_.SetSite(&site_);
        goodPhoto_ = work_ / "good.jpg";
        WriteBytes(goodPhoto_, MakeJpeg(300, 400));
    }
    void TearDown() override {
        EXPECT_TRUE(ListFolder(docs_.path()).empty()) << "a temporary image file was left behind";
        EXPECT_EQ(site_.waitDepth(), 0) << "the waiting cursor was not hidden again";
        SetDebugCopyFolder("");
    }

    // Loads the good photo and gives the control a recognisable facial image and own store.
    void HaveRegistrationInProgress() {
        ctrl_.m_inputImageURL = goodPhoto_.string();
        ASSERT_TRUE(ctrl_.ImageLoadURL()) << "the good photo did not load";
        ctrl_.m_facialImage.Create(120, 160);
        for (int x = 0; x < 120; ++x)
            for (int y = 0; y < 160; ++y)
                ctrl_.m_facialImage.SetPixelColor(x, y, RgbQuad{uint8_t(x * 2), uint8_t(y), 90, 0});
        ctrl_.m_facialImageOfPhoto = true;  // as if made from the good photo
        ctrl_.m_ownStore->at(3, 4) = Rgb{1, 2, 3};
        ctrl_.m_ownStore->filled = true;
        site_.ClearMessages();
    }
    Snapshot Take() const {
        Snapshot s;
        s.displayState = ctrl_.m_displayState;
        s.photoWidth = ctrl_.m_photo.Width();
        s.photoHeight = ctrl_.m_photo.Height();
        ctrl_.m_facialImage.EncodeJpeg(s.facial);
        s.storeCell = ctrl_.m_ownStore->at(3, 4);
        s.storeFilled = ctrl_.m_ownStore->filled;
        s.workingWidth = GetWorkingImage().width;
        s.workingHeight = GetWorkingImage().height;
        s.engineHolder = Module().engineHolder;
        return s;
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : site_.messages())
            texts.push_back(m.text);
        return texts;
    }

    DocumentsFolderScope docs_;
    ScratchDir work_;
    ScratchDir debug_;  // the determination's debug copy
    std::filesystem::path goodPhoto_;
    HeadlessSite site_{false};
    CActiveKestrovaCtrl ctrl_;
};

class Bomb : public ControlFault, public ::testing::WithParamInterface<BombCase> {};

// The kit refuses the picture from its header (so nothing of its size is ever allocated); the
// control answers FALSE with its message and keeps the facial image, the store and the engine's
// photo. The photo object itself is emptied, as every failed decode leaves it.
TEST_P(Bomb, RefusedThroughImageLoadURLKeepingTheRegistration) {
    const Bytes bytes = GetParam().make();
    ASSERT_GT(bytes.size(), 8u);
    const auto path = work_ / (std::string("bomb.") + GetParam().name);
    WriteBytes(path, std::string(bytes.begin(), bytes.end()));
    KitImage probe;
    EXPECT_FALSE(probe.Load(path.string()));
    const codecs::DecodeError want = GetParam().want;
    EXPECT_EQ(probe.LastError().error, want)
        << "have " << to_string(probe.LastError().error) << " (" << probe.LastError().message
        << "), want " << to_string(want);

    HaveRegistrationInProgress();
    Snapshot before = Take();
    ctrl_.m_inputImageURL = path.string();
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    EXPECT_EQ(ctrl_.m_detectionResultCode, kDetectionNoPhoto);
    EXPECT_EQ(MessageTexts(), want == codecs::DecodeError::kUnrecognised
                                  ? std::vector<std::string>{}
                                  : std::vector<std::string>{kCannotLoad});
    EXPECT_FALSE(ctrl_.m_photo.IsValid());
    before.photoWidth = before.photoHeight = 0;
    EXPECT_TRUE(Take() == before) << "the facial image, store or engine photo changed";
    EXPECT_EQ(ReadBytes(path), bytes) << "the photo file itself was touched";
    EXPECT_FALSE(ctrl_.MakeFacialImage()) << "a face was made without a photo";
}

// After a load that failed at decoding, the control's photo is empty while the engine still
// holds the photo before it. Neither drawing nor the manual dialog may then make a face of the
// earlier person for the registration at hand.
TEST_F(ControlFault, FailedLoadLeavesNoWayToTheEarlierPhoto) {
    HaveRegistrationInProgress();
    const auto bomb = work_ / "bomb.jpg";
    const Bytes bytes = BombJpeg();
    WriteBytes(bomb, std::string(bytes.begin(), bytes.end()));
    ctrl_.m_inputImageURL = bomb.string();
    ctrl_.m_silentMode = true;
    ASSERT_FALSE(ctrl_.ImageLoadURL());
    const Snapshot before = Take();
    RecordingCanvas canvas;
    ctrl_.OnDraw(canvas, Rect{0, 0, 240, 320});
    site_.SetDialogScript([](DialogModel& model) {
        auto& dlg = dynamic_cast<CManualNormalizationDlg&>(model);
        RecordingCanvas screen;
        dlg.OnInitDialog(screen);
        const Rect a = dlg.PictureArea();
        dlg.OnLButtonDown({a.left + a.Width() / 3, a.top + a.Height() / 3}, kKeyLeft, screen);
        dlg.OnLButtonDown({a.left + 2 * a.Width() / 3, a.top + a.Height() / 3}, kKeyLeft, screen);
        dlg.OnCommand(CManualNormalizationDlg::kSave, screen);
        if (!dlg.Ended()) dlg.OnCommand(CManualNormalizationDlg::kCancel, screen);
        return dlg.Result();
    });
    EXPECT_FALSE(ctrl_.ManualDlg()) << "a facial image was made by hand without a photo";
    EXPECT_TRUE(Take() == before) << "the facial image or the store changed";
    EXPECT_FALSE(ctrl_.MakeFacialImage());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Bomb,
    ::testing::Values(BombCase{"jpg", BombJpeg}, BombCase{"png", BombPng}, BombCase{"gif", BombGif},
                      BombCase{"tif", BombTiff}, BombCase{"bmp", BombBmp}, BombCase{"ico", BombIco},
                      BombCase{"icopng", BombIcoPng}, BombCase{"tga", BombTga},
                      BombCase{"tgarle", BombTgaRle}, BombCase{"pcx", BombPcx},
                      BombCase{"wbmp", BombWbmp, codecs::DecodeError::kUnrecognised},
                      BombCase{"wmf", BombWmf}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Photos of extreme sizes through the whole registration ---------------------------------

struct SizeCase {
    const char* name;
    int width, height;  // 0 x 0: a BMP header that declares no pixels
    bool loads;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtremeSize : public ControlFault, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ExtremeSize, RegistrationEndsWithAClearResult) {
    const SizeCase& c = GetParam();
    const auto path = work_ / "photo";
    if (c.width == 0) {
        Bytes bmp = Seed("bmp_fuzz/pal8.bmp");
        const size_t h = FindInfoHeader(bmp, 14);
        Put32le(bmp, h + 4, 0);
        Put32le(bmp, h + 8, 0);
        WriteBytes(path, std::string(bmp.begin(), bmp.end()));
    } else {
        KitImage photo;
        ASSERT_TRUE(photo.Create(c.width, c.height));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                photo.SetPixelColor(x, y, RgbQuad{uint8_t(x + y), uint8_t(y / 40), 200, 0});
        ASSERT_TRUE(photo.Save(path.string()));
    }
    ctrl_.m_silentMode = true;
    ctrl_.m_inputImageURL = path.string();
    ctrl_.m_outputImageURL = (work_ / "face.jpg").string();
    const bool loaded = ctrl_.ImageLoadURL();
    ASSERT_EQ(loaded, c.loads);
    if (!loaded) {
        EXPECT_EQ(ctrl_.m_displayState, kDisplayNothing);
        EXPECT_FALSE(ctrl_.MakeFacialImage());
        EXPECT_EQ(ctrl_.Determination(), -1);
        return;
    }
    EXPECT_EQ(ctrl_.m_detectionResultCode, kDetectionNoFace);
    EXPECT_EQ(GetWorkingImage().width, c.width < 240 || c.height < 320 ? 2 * c.width : c.width);
    const bool made = ctrl_.MakeFacialImage();
    EXPECT_EQ(ctrl_.m_detectionResultCode, made ? kDetectionOk : kDetectionNoFace);
    const short code = ctrl_.Determination();
    if (!made) {
        EXPECT_EQ(code, -1) << "judged a facial image that was never made";
        EXPECT_EQ(ctrl_.m_determinationResultCode, kDeterminationNotAccepted);
        return;
    }
    EXPECT_EQ(code, ctrl_.m_determinationResultCode);
    ASSERT_TRUE(ctrl_.ImageSaveURL());
    KitImage saved;
    ASSERT_TRUE(saved.Load((work_ / "face.jpg").string()));
    EXPECT_EQ(saved.Width(), 120);
    EXPECT_EQ(saved.Height(), 160);
    EXPECT_TRUE(HasNormalizationMark((work_ / "face.jpg").string()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExtremeSize,
                         ::testing::Values(SizeCase{"Empty", 0, 0, false},
                                           SizeCase{"OnePixel", 1, 1, true},
                                           SizeCase{"OneColumn", 1, 10000, true},
                                           SizeCase{"OneRow", 10000, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- No temporary file can be made; unreadable photos ----------------------------------------

// Even root cannot make a file in /proc, so this holds whoever runs the tests.
TEST_F(ControlFault, DocumentsFolderWithoutRoomFailsBothWaysKeepingEverything) {
    HaveRegistrationInProgress();
    const auto out = work_ / "face.jpg";
    WriteBytes(out, "previous face");
    {
        EnvScope docs("XDG_DOCUMENTS_DIR", "/proc/self");
        // The save first: after a failed load there is no facial image of the photo to save.
        ctrl_.m_outputImageURL = out.string();
        EXPECT_FALSE(ctrl_.ImageSaveURL());
        EXPECT_EQ(ReadFile(out), "previous face");
        EXPECT_TRUE(MessageTexts().empty());
        const Snapshot before = Take();  // the save set the facial image's JPEG quality
        ctrl_.m_inputImageURL = goodPhoto_.string();
        EXPECT_FALSE(ctrl_.ImageLoadURL());
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{kCannotLoad});
        EXPECT_TRUE(Take() == before) << "a load that could not start lost the photo";
    }
    EXPECT_EQ(ListFolder(work_.path()), (std::vector<std::string>{"face.jpg", "good.jpg"}));
}

// With no documents folder at all the temporary files go to the current folder and are gone
// again after each call.
TEST_F(ControlFault, MissingDocumentsFolderUsesTheCurrentFolderAndLeavesNothing) {
    ScratchDir cwd;
    EnvScope docs("XDG_DOCUMENTS_DIR", (work_ / "gone").string());
    EnvScope home("HOME", (work_ / "nohome").string());
    EnvScope config("XDG_CONFIG_HOME", (work_ / "noconfig").string());
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    ctrl_.m_inputImageURL = goodPhoto_.string();
    const bool loaded = ctrl_.ImageLoadURL();
    ctrl_.m_facialImage.Create(120, 160);
    ctrl_.m_facialImageOfPhoto = true;
    ctrl_.m_outputImageURL = (work_ / "face.jpg").string();
    const bool saved = ctrl_.ImageSaveURL();
    const auto left = ListFolder(cwd.path());
    std::filesystem::current_path(old);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(left.empty()) << "have " << left.size() << " files left, want none";
}

struct UnreadableCase {
    const char* name;
    void (*make)(const std::filesystem::path& path);
    bool needsNonRoot;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}
class Unreadable : public ControlFault, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(Unreadable, LoadFailsKeepingThePhoto) {
    if (GetParam().needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "running as root: file permissions do not stop reads";
    HaveRegistrationInProgress();
    const Snapshot before = Take();
    const auto path = work_ / "unreadable";
    GetParam().make(path);
    ctrl_.m_inputImageURL = path.string();
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kCannotLoad});
    EXPECT_EQ(ctrl_.m_detectionResultCode, kDetectionNoPhoto);
    EXPECT_TRUE(Take() == before) << "a photo that could not be read replaced the loaded one";
    ::chmod(path.c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Unreadable,
    ::testing::Values(UnreadableCase{"Missing", [](const std::filesystem::path&) {}, false},
                      UnreadableCase{"Folder",
                                     [](const std::filesystem::path& p) {
                                         std::filesystem::create_directory(p);
                                     },
                                     false},
                      UnreadableCase{"NoPermission",
                                     [](const std::filesystem::path& p) {
                                         WriteBytes(p, MakeJpeg(64, 64));
                                         ::chmod(p.c_str(), 0);
                                     },
                                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A full disk while writing the facial JPEG ------------------------------------------------

// Caps the size of every file this process writes (a disk that fills at that size), for one
// scope. SIGXFSZ is ignored so that the write reports EFBIG instead of ending the process.
class FileSizeCap {
  public:
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cap = saved_;
        cap.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

// The size of the facial JPEG the control writes before its mark.
size_t FacialJpegSize(const KitImage& facial) {
    KitImage copy = facial;
    copy.SetJpegQuality(99);
    Bytes jpeg;
    copy.EncodeJpeg(jpeg);
    return jpeg.size();
}

struct DiskCase {
    const char* name;
    // How many bytes of the facial JPEG plus its record fit (negative: counted from the end).
    long room;
};
void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}
class FullDisk : public ControlFault, public ::testing::WithParamInterface<DiskCase> {};

// A disk that fills while the JPEG or its mark is written: FALSE, no temporary file, and the file
// already at the destination is whole. A facial JPEG without its mark is never delivered.
TEST_P(FullDisk, SaveFailsAndTheOldFileStays) {
    HaveRegistrationInProgress();
    const auto out = work_ / "face.jpg";
    WriteBytes(out, "previous face");
    ctrl_.m_outputImageURL = out.string();
    const size_t jpegSize = FacialJpegSize(ctrl_.m_facialImage);
    const size_t room =
        GetParam().room >= 0 ? size_t(GetParam().room) : jpegSize + 6 - size_t(-GetParam().room);
    bool saved = true;
    {
        FileSizeCap cap(room);
        ASSERT_TRUE(cap.ok());
        saved = ctrl_.ImageSaveURL();
    }
    EXPECT_FALSE(saved) << "have TRUE with " << room << " bytes of room for " << jpegSize + 6;
    EXPECT_TRUE(ReadFile(out) == "previous face") << "the file at the destination was replaced";
    EXPECT_EQ(ListFolder(work_.path()), (std::vector<std::string>{"face.jpg", "good.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Room, FullDisk,
                         ::testing::Values(DiskCase{"Nothing", 0}, DiskCase{"HalfTheJpeg", 4000},
                                           DiskCase{"JpegButNotTheMark", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills while the photo is fetched into its temporary file: the load fails with its
// message before anything is decoded, so the photo already loaded stays.
TEST_F(ControlFault, FullDiskWhileFetchingKeepsThePhoto) {
    HaveRegistrationInProgress();
    const Snapshot before = Take();
    ctrl_.m_inputImageURL = goodPhoto_.string();
    ASSERT_GT(std::filesystem::file_size(goodPhoto_), 1000u);
    bool loaded = true;
    {
        FileSizeCap cap(1000);
        ASSERT_TRUE(cap.ok());
        loaded = ctrl_.ImageLoadURL();
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kCannotLoad});
    EXPECT_EQ(ctrl_.m_detectionResultCode, kDetectionNoPhoto);
    EXPECT_TRUE(Take() == before) << "a fetch that failed replaced the loaded photo";
}

// A device as the destination: /dev/full, where every write fails with "no space". The device
// stays a device and no file appears beside it. Root could replace the real /dev/full, so root
// gets its own node of the same device in a scratch folder.
TEST_F(ControlFault, FullDeviceAsDestinationFailsAndLeavesTheDevice) {
    ScratchDir devices;
    std::string full = (devices / "full").string();
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) full = "/dev/full";
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        GTEST_SKIP() << full << " is not a character device here";
    const auto folder = std::filesystem::path(full).parent_path();
    const auto before = ListFolder(folder);
    HaveRegistrationInProgress();
    ctrl_.m_outputImageURL = full;
    EXPECT_FALSE(ctrl_.ImageSaveURL());
    ASSERT_EQ(::stat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << full << " was replaced by a file";
    EXPECT_EQ(ListFolder(folder), before);
}

// ---- Pupils placed by hand at the edges of the photo -----------------------------------------

struct PupilCase {
    const char* name;
    // Eyes as fractions of the working image (0 left/top, 1000 right/bottom); may lie outside.
    int c, d, e, f;
};
void PrintTo(const PupilCase& c, std::ostream* os) {
    *os << c.name;
}
const PupilCase kPupilCases[] = {
    {"SamePoint", 500, 500, 500, 500},      {"TopLeftCorner", 0, 0, 0, 0},
    {"OppositeCorners", 0, 0, 1000, 1000},  {"AntiDiagonal", 1000, 0, 0, 1000},
    {"WholeWidthApart", 0, 500, 1000, 500}, {"Reversed", 700, 400, 300, 400},
    {"Vertical", 500, 0, 500, 1000},        {"OutsideThePhoto", -1000, -1000, 2000, 2000},
};

class ExtremePupils : public ::testing::TestWithParam<PupilCase> {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ModuleStartup()); }
};

// The engine's normalization reads only inside the working image whatever the eyes are: the
// sanitizer build catches a read outside; here every facial pixel must be set and repeatable.
TEST_P(ExtremePupils, EngineNormalizationStaysInsideThePhoto) {
    for (auto [w, h] : {std::pair{2, 2}, std::pair{2, 20000}, std::pair{640, 480}}) {
        Bytes buffer(size_t(w) * h * 3);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = uint8_t(i * 7 + 1);
        const PupilCase& p = GetParam();
        const int c = (w - 1) * p.c / 1000, d = (h - 1) * p.d / 1000;
        const int e = (w - 1) * p.e / 1000, f = (h - 1) * p.f / 1000;
        GreyPlane grey[2];
        ColourPlane colour[2];
        for (int run = 0; run < 2; ++run) {
            // The colour normalization tidies the working image's background: start afresh.
            ASSERT_TRUE(SetWorkingImage(w, h, 24, buffer.data(), false, false));
            WorkingImage& work = MutableWorkingImage();
            grey[run] = GreyPlane(kGreyFacialWidth, kGreyFacialHeight);
            colour[run] = ColourPlane(kFacialWidth, kFacialHeight);
            MakeGreyFacialImage(w, h, work.grey, kGreyFacialWidth, kGreyFacialHeight, grey[run], c,
                                d, e, f);
            MakeColourFacialImage(w, h, work.colour, kFacialWidth, kFacialHeight, colour[run], c, d,
                                  e, f);
        }
        uint64_t sum = 0;
        for (int x = 0; x < kFacialWidth; ++x)
            for (int y = 0; y < kFacialHeight; ++y) {
                sum += colour[0](x, y).red + colour[0](x, y).green + colour[0](x, y).blue;
                ASSERT_TRUE(colour[0](x, y) == colour[1](x, y))
                    << w << "x" << h << " " << x << "," << y;
            }
        for (int x = 0; x < kGreyFacialWidth; ++x)
            for (int y = 0; y < kGreyFacialHeight; ++y) {
                sum += grey[0](x, y);
                ASSERT_EQ(grey[0](x, y), grey[1](x, y)) << w << "x" << h << " " << x << "," << y;
            }
        EXPECT_GE(sum, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, ExtremePupils, ::testing::ValuesIn(kPupilCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same placements clicked in the manual dialog of a control: Save either makes a facial image
// from them or is refused, and the control stays consistent either way.
TEST_P(ExtremePupils, ManualDialogClicksEndInAClearResult) {
    HeadlessSite site(false);
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ASSERT_TRUE(ctrl.m_photo.Create(640, 480));
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            ctrl.m_photo.SetPixelColor(x, y, RgbQuad{uint8_t(x), uint8_t(y), 128, 0});
    ctrl.m_displayState = kDisplayPhoto;
    ctrl.m_detectionResultCode = kDetectionNoFace;
    const PupilCase p = GetParam();
    site.SetDialogScript([p](DialogModel& model) {
        auto& dlg = dynamic_cast<CManualNormalizationDlg&>(model);
        RecordingCanvas screen;
        dlg.OnInitDialog(screen);
        const Rect a = dlg.PictureArea();
        auto at = [&](int fx, int fy) {
            return Point{a.left + (a.Width() - 1) * fx / 1000,
                         a.top + (a.Height() - 1) * fy / 1000};
        };
        dlg.OnLButtonDown(at(p.c, p.d), kKeyLeft, screen);
        dlg.OnLButtonUp(at(p.c, p.d), 0, screen);
        dlg.OnLButtonDown(at(p.e, p.f), kKeyLeft, screen);
        dlg.OnLButtonUp(at(p.e, p.f), 0, screen);
        for (int t = 0; t < 3; ++t)
            dlg.OnTimer(CManualNormalizationDlg::kTimerId, screen);
        dlg.OnCommand(CManualNormalizationDlg::kSave, screen);
        if (!dlg.Ended()) dlg.OnCommand(CManualNormalizationDlg::kCancel, screen);
        return dlg.Result();
    });
    const bool saved = ctrl.ManualDlg();
    EXPECT_EQ(site.waitDepth(), 0);
    if (saved) {
        EXPECT_EQ(ctrl.m_displayState, kDisplayManual);
        EXPECT_EQ(ctrl.m_facialImage.Width(), 120);
        EXPECT_EQ(ctrl.m_facialImage.Height(), 160);
    } else {
        EXPECT_EQ(ctrl.m_displayState, kDisplayPhoto);
        EXPECT_EQ(ctrl.m_detectionResultCode, kDetectionNoFace);
    }
}

}  // namespace
}  // namespace kestrova::test
