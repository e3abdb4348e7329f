// Hostile inputs that are not images: a FIFO where a photo should be, a value that would forge
// the upload form, line breaks in a value that is shown, cut files of the formats without a
// signature, and a server that answers a post with a redirect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/cli/HeadlessSite.h"
#include "imaging/KitImage.h"
#include "tests/security/SecurityTestSupport.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/FacialInfo.h"
#include "transfer/Upload.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

constexpr char kCannotLoad[] = "이미지를 불러올 수 없습니다.";
constexpr char kFormRefused[] = "전송할 수 없는 값이 들어 있습니다.";

// ---- A FIFO as a photo -------------------------------------------------------------------

struct FifoCase {
    const char* name;
    std::vector<std::string> (*args)(const std::string& fifo);
    int status;  // the exit status, once it returns at all
};

const FifoCase kFifoCases[] = {
    {"Info",
     [](const std::string& f) {
         return std::vector<std::string>{"info", f};
     },
     2},
    {"Register",
     [](const std::string& f) {
         return std::vector<std::string>{"register", f};
     },
     2},
    {"Rotate",
     [](const std::string& f) {
         return std::vector<std::string>{"rotate", f};
     },
     2},
    {"Verify",
     [](const std::string& f) {
         return std::vector<std::string>{"verify", f, f};
     },
     2},
    {"ImageLoadURL",
     [](const std::string& f) {
         return std::vector<std::string>{
             "run",    "--set",       "SilentMode=TRUE", "--set", "InputImageURL=" + f,
             "--call", "ImageLoadURL"};
     },
     0},
};

void PrintTo(const FifoCase& c, std::ostream* os) {
    *os << c.name;
}

class FifoPhoto : public ::testing::TestWithParam<FifoCase> {};

// Nobody ever writes to the FIFO: a command that opens it blocking would wait forever (the child
// is stopped after a generous minute and the case fails).
TEST_P(FifoPhoto, RefusedWithoutBlocking) {
    ScratchDir dir;
    DocumentsFolderScope docs;
    const fs::path fifo = dir / "photo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Child child(KestrovaBinary(), GetParam().args(fifo.string()),
                {{"XDG_DOCUMENTS_DIR", docs.path().string()}});
    const int status = child.Wait(60);
    ASSERT_NE(status, -1) << "the command blocked on the FIFO";
    EXPECT_EQ(status, GetParam().status) << child.Err();
    if (GetParam().status == 0) {
        EXPECT_NE(child.Out().find("\"result\":false"), std::string::npos) << child.Out();
    } else {
        EXPECT_NE((child.Out() + child.Err()).find("not a regular file"), std::string::npos)
            << child.Out() << child.Err();
    }
    EXPECT_TRUE(ListFolder(docs.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, FifoPhoto, ::testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- kestrova rotate on a photo that does not decode -----------------------------------------

// The reproducer: a cut photo of orientation 6 beside an existing p.jpg.R.jpg (a file, or a
// folder of the user's). No copy is written: the photo is an error (exit 1, no name printed), and
// nothing is deleted.
TEST(RotateCommand, CutPhotoNamesNoCopyAndDeletesNothing) {
    for (bool folder : {false, true}) {
        ScratchDir dir;
        std::string cut = SidewaysJpeg(64, 64);
        cut.resize(cut.size() - 60);
        WriteBytes(dir / "p.jpg", cut);
        const fs::path existing = dir / "p.jpg.R.jpg";
        if (folder)
            fs::create_directory(existing);
        else
            WriteBytes(existing, "the user's earlier copy");
        Child child(KestrovaBinary(), {"rotate", (dir / "p.jpg").string()});
        ASSERT_EQ(child.Wait(60), 1) << child.Err();
        EXPECT_NE(child.Out().find("\"result\":null"), std::string::npos) << child.Out();
        EXPECT_NE(child.Out().find("truncated"), std::string::npos) << child.Out();
        if (folder) {
            EXPECT_TRUE(fs::is_directory(existing));
        } else {
            const std::vector<uint8_t> kept = ReadBytes(existing);
            EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's earlier copy");
        }
    }
}

// ---- Messages ------------------------------------------------------------------------------

class Messages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ModuleStartup()) << "engine did not start"; }
    void SetUp() override {
        ctrl_.SetSite(&site_);
        ctrl_.m_silentMode = false;
    }
    // Takes over a marked facial JPEG, so the control has a face of the loaded photo to save.
    void HaveFacialImage() {
        KitImage face;
        ASSERT_TRUE(face.Create(120, 160));
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(face.EncodeJpeg(jpeg));
        ASSERT_TRUE(InsertFacialInfo(jpeg, kNormalizationMark));
        const fs::path path = work_ / "face.jpg";
        WriteBytes(path, std::string(jpeg.begin(), jpeg.end()));
        ctrl_.m_inputImageURL = path.string();
        ASSERT_TRUE(ctrl_.ImageLoadURL());
        ASSERT_TRUE(ctrl_.MakeFacialImage());
        site_.ClearMessages();
    }

    DocumentsFolderScope docs_;
    ScratchDir work_;
    HeadlessSite site_{false};
    CActiveKestrovaCtrl ctrl_;
};

// A record key that holds the form's delimiter line is refused before anything is sent; with
// SilentMode off the user is told.
TEST_F(Messages, FormDelimiterRefusalIsShown) {
    HaveFacialImage();
    RawHttpServer server(
        [](const RawRequest&, size_t) { return RawReply(RawHttpServer::Reply(200, "ok")); });
    ctrl_.m_webServerIP = "127.0.0.1";
    ctrl_.m_webServerPort = std::to_string(server.port());
    ctrl_.m_uploadProgram = "/upload";
    ctrl_.m_outputImageURL = "faces/1.jpg";
    ctrl_.m_GYNO = std::string("1\r\n") + kUploadDelimiter + "\r\nContent-Disposition: forged";
    EXPECT_FALSE(ctrl_.ImageSaveURL());
    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(site_.messages().size(), 1u);
    EXPECT_EQ(site_.messages()[0].text, kFormRefused);
    EXPECT_EQ(site_.messages()[0].caption, "Kestrova");

    site_.ClearMessages();
    ctrl_.m_silentMode = true;
    ctrl_.m_outputImageURL = "faces/1.jpg";
    EXPECT_FALSE(ctrl_.ImageSaveURL());
    EXPECT_TRUE(site_.messages().empty()) << "SilentMode shows nothing";
}

// A value with a line break is shown on one line: CR and LF are made visible, not printed raw.
TEST_F(Messages, LineBreaksInAShownValueAreMadeVisible) {
    ctrl_.m_inputImageURL = (work_ / "missing.jpg").string() + "\r\nKestrova: the photo loaded";
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    ASSERT_EQ(site_.messages().size(), 1u);
    const HeadlessSite::Message& m = site_.messages()[0];
    EXPECT_EQ(m.text, kCannotLoad);
    EXPECT_EQ(m.caption.find_first_of("\r\n"), std::string::npos) << m.caption;
    EXPECT_NE(m.caption.find("missing.jpg\\r\\nKestrova: the photo loaded"), std::string::npos)
        << m.caption;
}

TEST(ShownText, ControlCharactersBecomeVisible) {
    EXPECT_EQ(ShownText("a\r\nb\tc\x01\x7f"), "a\\r\\nb\\tc\\x01\\x7F");
    EXPECT_EQ(ShownText("이미지 ok"), "이미지 ok") << "other bytes stay as they are";
}

// A cut TGA or WBMP is a truncated file, not an unknown format; the user is told it cannot be
// loaded, as for any other cut photo.
struct CutCase {
    const char* name;
    std::string (*bytes)();
};

std::string CutTga(uint8_t type, int side, size_t pixelBytes) {
    std::string b(18, '\0');
    b[2] = char(type);
    b[12] = char(side);
    b[14] = char(side);
    b[16] = 24;
    return b + std::string(pixelBytes, '\x40');
}

const CutCase kCutCases[] = {
    {"RawTga", [] { return CutTga(2, 16, 100); }},
    {"RleTga", [] { return CutTga(10, 64, 12); }},
    {"GreyTga",
     [] {
         std::string b = CutTga(3, 16, 30);
         b[16] = 8;
         return b;
     }},
    {"Wbmp", [] { return std::string("\x00\x00\x20\x20", 4) + std::string(10, '\xAA'); }},
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutFile : public Messages, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutFile, ReportedAsTruncated) {
    const fs::path path = work_ / "cut.img";
    WriteBytes(path, GetParam().bytes());
    KitImage image;
    EXPECT_FALSE(image.Load(path.string()));
    EXPECT_EQ(image.LastError().error, codecs::DecodeError::kTruncated)
        << to_string(image.LastError().error) << ": " << image.LastError().message;
    codecs::ImageInfo info;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(codecs::Probe(codecs::Bytes(bytes.data(), bytes.size()), info).error,
              codecs::DecodeError::kTruncated);

    ctrl_.m_inputImageURL = path.string();
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    ASSERT_EQ(site_.messages().size(), 1u);
    EXPECT_EQ(site_.messages()[0].text, kCannotLoad);
}

INSTANTIATE_TEST_SUITE_P(Table, CutFile, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text that is no image at all still fails quietly as an unknown format.
TEST_F(Messages, TextIsStillAnUnknownFormat) {
    const fs::path path = work_ / "notes.jpg";
    WriteBytes(path, "Hello, this is not a picture.\n");
    ctrl_.m_inputImageURL = path.string();
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    EXPECT_TRUE(site_.messages().empty());
    EXPECT_EQ(ctrl_.m_photo.LastError().error, codecs::DecodeError::kUnrecognised);
}

// ---- A post answered with a redirect stored nothing ------------------------------------------

TEST_F(Messages, RedirectedUploadIsAFailure) {
    HaveFacialImage();
    for (int status : {301, 302, 303, 307, 308}) {
        RawHttpServer server([&](const RawRequest&, size_t) {
            return RawReply(
                RawHttpServer::Reply(status, "", "Location: http://127.0.0.1:1/elsewhere\r\n"));
        });
        ctrl_.m_webServerIP = "127.0.0.1";
        ctrl_.m_webServerPort = std::to_string(server.port());
        ctrl_.m_uploadProgram = "/upload";
        ctrl_.m_outputImageURL = "faces/1.jpg";
        ctrl_.m_silentMode = true;
        EXPECT_FALSE(ctrl_.ImageSaveURL()) << status;
        EXPECT_EQ(server.requests().size(), 1u) << status << ": the redirect was followed";
    }
}

}  // namespace
}  // namespace kestrova::test
