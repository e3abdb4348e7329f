// ImageLoadURL, ImageSaveURL and CommonDlg of the control against real loopback servers: what
// the host sees (result, codes, messages, cursor) and that no temporary file outlives a call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/MultipartForm.h"
#include "transfer/Upload.h"

namespace kestrova {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawRequest;

// Text expected when a download fails with an HTTP error, a timeout, an oversized body or a cut
// JPEG; the caption then holds the composed URL.
constexpr char kCannotLoad[] = "이미지를 불러올 수 없습니다.";
// Second message of a save that finds no server listening; silent mode drops it but keeps the
// transfer error shown before it.
constexpr char kCannotConnect[] = "Server에 연결할 수 없습니다.";

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and let the test run on. The do/while makes it a single
// statement.
#define REQUIRE_SERVER_BINARY()                                                    \
    do {                                                                           \
        if (!std::filesystem::exists(test::ServerBinary()))                        \
            GTEST_SKIP() << "kestrova-server is not built (cpp-httplib missing): " \
                         << test::ServerBinary();                                  \
    } while (0)

// Each test gets a fresh control wired to a recording site, with small transfer limits so that the
// fault cases end quickly. A test picks its server, calls UsePort and then loads or saves;
// TearDown adds the checks that hold for every outcome, success or failure.
class ControlTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ModuleStartup());
        ctrl_.SetSite(&site_);
        ctrl_.m_webServerIP = "127.0.0.1";
        ctrl_.m_downloadProgram = "/download";
        ctrl_.m_uploadProgram = "/upload";
        // The limits are tuned to the fault table: 1500 ms is well under the 4000 ms delay of the
        // slow reply, and 1 << 20 = 1048576 bytes is half the 2 << 20 bytes of the oversized body.
        TransferSettings settings;
        settings.totalTimeoutMs = 1500;
        settings.maxDownloadBytes = 1 << 20;
        limits_ = std::make_unique<test::TransferSettingsScope>(settings);
    }
    // Runs after failed tests too, so each test of the fixture also checks for leftover files, the
    // cursor and the password.
    void TearDown() override {
        EXPECT_TRUE(test::ListFolder(docs_.path()).empty())
            << "a temporary image file was left behind";
        // Depth, not count: a call may show the cursor as long as each show is matched by a hide,
        // also on the error paths.
        EXPECT_EQ(site_.waitDepth(), 0) << "the waiting cursor was not hidden again";
        // npos is the largest size_t, so the sum wraps around. It equals 2 * npos only when both
        // searches return npos; a hit in either the text or the caption gives another value.
        for (const auto& m : site_.messages())
            EXPECT_EQ(m.text.find("s3cret") + m.caption.find("s3cret"), 2 * std::string::npos)
                << "password shown";
    }
    // The servers get their port at run time, so this has to follow the server's start and precede
    // the load or save that composes a URL from it.
    void UsePort(int port) { ctrl_.m_webServerPort = std::to_string(port); }
    // A recognisable facial image, as if it had been made from the photo at hand.
    void PaintFacialImage() {
        // Two gradients over the full 120 x 160 facial image. The largest values are 119 * 2 = 238
        // and 159, so neither cast to uint8_t wraps.
        for (int x = 0; x < 120; ++x)
            for (int y = 0; y < 160; ++y)
                ctrl_.m_facialImage.SetPixelColor(x, y, RgbQuad{uint8_t(x * 2), uint8_t(y), 90, 0});
        // Set by hand, since these tests paint the image instead of having MakeFacialImage produce
        // it.
        ctrl_.m_facialImageOfPhoto = true;
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : site_.messages())
            texts.push_back(m.text);
        return texts;
    }

    // Members are destroyed in reverse order, so the control goes first, while the site it was
    // given in SetUp still exists. Keep ctrl_ below site_.
    test::DocumentsFolderScope docs_;
    std::unique_ptr<test::TransferSettingsScope> limits_;
    HeadlessSite site_{false};
    CActiveKestrovaCtrl ctrl_;
};

// One refused call: the settings that make ImageLoadURL give up before any transfer, and the
// message the host should see.
struct ArgumentCase {
    const char* name;
    short imageMode;
    const char* input;
    bool silent;
    const char* wantMessage;  // null: none
};
// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageLoadArguments : public ControlTransfer,
                           public ::testing::WithParamInterface<ArgumentCase> {};

// The result fields are filled with leftovers of an earlier run first, such as -2003, 55 and 77,
// so the zeros afterwards show that the reset happens even though the call is refused.
TEST_P(ImageLoadArguments, RefusedAfterCodesAreReset) {
    const ArgumentCase& c = GetParam();
    ctrl_.m_imageMode = c.imageMode;
    ctrl_.m_inputImageURL = c.input;
    ctrl_.m_silentMode = c.silent;
    ctrl_.m_detectionResultCode = 0;
    ctrl_.m_determinationResultCode = -2003;
    ctrl_.m_determinationResultScore = 55;
    ctrl_.m_verificationResultCode = 77;
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    EXPECT_EQ(ctrl_.m_detectionResultCode, kDetectionNoPhoto);
    EXPECT_EQ(ctrl_.m_determinationResultCode, 0);
    EXPECT_EQ(ctrl_.m_determinationResultScore, 0);
    EXPECT_EQ(ctrl_.m_verificationResultCode, 0);
    EXPECT_EQ(ctrl_.m_inputImageURL, c.input) << "nothing is composed before the checks pass";
    // The arguments are checked before the waiting cursor is shown, so a refused call never shows
    // it.
    EXPECT_EQ(site_.waitCount(), 0);
    if (c.wantMessage) {
        ASSERT_EQ(site_.messages().size(), 1u);
        EXPECT_EQ(site_.messages()[0].text, c.wantMessage);
        EXPECT_EQ(site_.messages()[0].caption, "Kestrova");
    } else {
        EXPECT_TRUE(site_.messages().empty());
    }
}

// ModeBelowRange has a bad mode and an empty input and expects the mode message, which fixes the
// order of the checks. Modes 0 and 2 in the empty-input rows are accepted, so there the input
// alone is the reason for refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageLoadArguments,
    ::testing::Values(
        ArgumentCase{"ModeAboveRange", 3, "photo1.jpg", false,
                     "m_imageMode를 셋팅하여 주시기 바랍니다."},
        ArgumentCase{"ModeBelowRange", -1, "", false, "m_imageMode를 셋팅하여 주시기 바랍니다."},
        ArgumentCase{"ModeSilent", 3, "photo1.jpg", true, nullptr},
        ArgumentCase{"InputEmpty", 0, "", false, "m_inputImageURL을 셋팅하여 주시기 바랍니다."},
        ArgumentCase{"InputEmptySilent", 2, "", true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTransfer, LoadsPhotoFromTheServerThroughTheComposedURL) {
    REQUIRE_SERVER_BINARY();
    test::ScratchDir root;
    test::WriteBytes(root / "photo1.jpg", test::MakeJpeg(200, 300));
    test::ServerProcess server({"--root", root.path().string(), "--store", root.path().string()});
    ASSERT_TRUE(server.running());
    UsePort(server.port());
    ctrl_.m_inputImageURL = "photo1.jpg";
    ctrl_.m_GYNO = "7";
    ASSERT_TRUE(ctrl_.ImageLoadURL()) << testing::PrintToString(MessageTexts());
    // The bare file name is replaced by the full download URL. Fields that were not set still
    // appear with empty values, and m_GYNO = "7" becomes gyno=7.
    EXPECT_EQ(ctrl_.m_inputImageURL,
              "http://127.0.0.1:" + std::to_string(server.port()) +
                  "/download?download_file=photo1.jpg&file_name=&gyno=7&div=&suno=&jisocd=&lcsno=&"
                  "user_id="
                  "&ext_param1=&ext_param2=&ext_param3=&ext_param4=&ext_param5=");
    // Loading moves the code from no photo to no face: a photo is present, but no facial image has
    // been made from it yet.
    EXPECT_EQ(ctrl_.m_detectionResultCode, kDetectionNoFace);
    EXPECT_EQ(ctrl_.m_photo.Width(), 200);
    EXPECT_EQ(ctrl_.m_photo.Height(), 300);
    // The test JPEG is served without the mark that a saved facial image carries.
    EXPECT_EQ(ctrl_.IsNormalizedImage(), 0);
    EXPECT_EQ(ctrl_.m_displayState, kDisplayPhoto);
    EXPECT_GE(site_.invalidations(), 1);
    EXPECT_TRUE(site_.lastErase());
    EXPECT_TRUE(site_.messages().empty());
}

struct LoadFault {
    const char* name;
    RawReply reply;
    bool wantMessage;
};
void PrintTo(const LoadFault& c, std::ostream* os) {
    *os << c.name;
}
class ImageLoadFaults : public ControlTransfer, public ::testing::WithParamInterface<LoadFault> {};

TEST_P(ImageLoadFaults, FailWithTheDocumentedMessageAndKeepThePhoto) {
    // The handler captures this copy by reference, so it must be declared before the server and
    // thereby outlive it.
    const RawReply reply = GetParam().reply;
    RawHttpServer server([&](const RawRequest&, size_t) { return reply; });
    UsePort(server.port());
    ctrl_.m_inputImageURL = "photo1.jpg";
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    EXPECT_EQ(ctrl_.m_detectionResultCode, kDetectionNoPhoto);
    EXPECT_EQ(ctrl_.m_displayState, kDisplayNothing);
    // A failed load asks for no redraw, as there is nothing new to show.
    EXPECT_EQ(site_.invalidations(), 0);
    if (GetParam().wantMessage) {
        ASSERT_EQ(site_.messages().size(), 1u);
        EXPECT_EQ(site_.messages()[0].text, kCannotLoad);
        EXPECT_EQ(site_.messages()[0].caption, ctrl_.m_inputImageURL)
            << "caption is the composed URL";
    } else {
        EXPECT_TRUE(site_.messages().empty()) << testing::PrintToString(MessageTexts());
    }
}

// Each row is one way a download can fail. The oversized reply announces 5000000 bytes and sends
// 2097152, both above the limit of 1048576. HTML is content no decoder recognises and fails
// without a message, whereas the first 300 bytes of a real JPEG are recognised, fail to decode and
// do give one.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageLoadFaults,
    ::testing::Values(
        LoadFault{"NotFound", RawReply(RawHttpServer::Reply(404, "no")), true},
        LoadFault{"ServerError", RawReply(RawHttpServer::Reply(500, "boom")), true},
        LoadFault{"SlowerThanTheTimeout",
                  RawReply(RawHttpServer::Reply(200, "late"), std::chrono::milliseconds(4000)),
                  true},
        LoadFault{"AboveTheSizeLimit",
                  RawReply("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n" +
                           std::string(2 << 20, '\xFF')),
                  true},
        LoadFault{"NotAnImage", RawReply(RawHttpServer::Reply(200, "<html>not a photo</html>")),
                  false},
        LoadFault{"CutJpeg",
                  RawReply(RawHttpServer::Reply(200, test::MakeJpeg(64, 64).substr(0, 300))),
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTransfer, NoServerListeningFailsWithMessageUnlessSilent) {
    UsePort(test::UnusedPort());
    for (bool silent : {false, true}) {
        // Without this the message of the first, non-silent pass would be counted in the silent
        // one.
        site_.ClearMessages();
        ctrl_.m_silentMode = silent;
        // Set again on each pass, because the call before has replaced it with the composed URL.
        ctrl_.m_inputImageURL = "photo1.jpg";
        EXPECT_FALSE(ctrl_.ImageLoadURL());
        EXPECT_EQ(site_.messages().size(), silent ? 0u : 1u);
    }
}

TEST_F(ControlTransfer, LocalPathsLoadWithoutComposing) {
    test::ScratchDir src;
    test::WriteBytes(src / "a.jpg", test::MakeJpeg(240, 320));
    test::WriteBytes(src / "notes.txt", "plain text");
    ctrl_.m_inputImageURL = (src / "a.jpg").string();
    ASSERT_TRUE(ctrl_.ImageLoadURL());
    EXPECT_EQ(ctrl_.m_inputImageURL, (src / "a.jpg").string());
    EXPECT_EQ(ctrl_.m_photo.Width(), 240);

    // The quiet failure comes before the missing file on purpose: with no message so far, the
    // single one counted below must come from missing.jpg.
    ctrl_.m_inputImageURL = (src / "notes.txt").string();
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    EXPECT_TRUE(site_.messages().empty()) << "content no decoder knows fails quietly";
    ctrl_.m_inputImageURL = (src / "missing.jpg").string();
    EXPECT_FALSE(ctrl_.ImageLoadURL());
    ASSERT_EQ(site_.messages().size(), 1u);
    EXPECT_EQ(site_.messages()[0].caption, (src / "missing.jpg").string());
    // The host's own files stay in place and nothing is added beside them; cleaning up after a
    // load must not touch a local source.
    EXPECT_EQ(test::ListFolder(src.path()), (std::vector<std::string>{"a.jpg", "notes.txt"}));
}

// The output URL is still empty here. Unlike a load with an empty input, which reports it, the
// save returns false without a message or a waiting cursor.
TEST_F(ControlTransfer, SaveWithoutOutputDoesNothing) {
    EXPECT_FALSE(ctrl_.ImageSaveURL());
    EXPECT_EQ(site_.waitCount(), 0);
    EXPECT_TRUE(site_.messages().empty());
}

TEST_F(ControlTransfer, SaveToALocalPathWritesTheMarkedJpeg) {
    PaintFacialImage();
    test::ScratchDir out;
    const auto dest = out / "face.jpg";
    ctrl_.m_outputImageURL = dest.string();
    ASSERT_TRUE(ctrl_.ImageSaveURL());
    EXPECT_EQ(ctrl_.m_outputImageURL, dest.string());
    const auto bytes = test::ReadBytes(dest);
    // Keeps bytes.end() - 8 inside the buffer.
    ASSERT_GT(bytes.size(), 8u);
    // FF D9 is the JPEG end-of-image marker; the six bytes after it lie outside the picture, so
    // the file still loads as an ordinary JPEG below.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()),
              (std::vector<uint8_t>{0xFF, 0xD9, 0x02, 0x00, 0x00, 0x00, 0x62, 0x1F}));
    KitImage saved;
    ASSERT_TRUE(saved.Load(dest.string()));
    EXPECT_EQ(saved.Width(), 120);
    EXPECT_EQ(saved.Height(), 160);
    EXPECT_EQ(ctrl_.m_facialImage.JpegQuality(), 99);
}

TEST_F(ControlTransfer, SaveToTheServerPostsTheComposedForm) {
    PaintFacialImage();
    RawHttpServer server(
        [](const RawRequest&, size_t) { return RawReply(RawHttpServer::Reply(200, "ok")); });
    UsePort(server.port());
    ctrl_.m_outputImageURL = "photos/123.jpg";
    ctrl_.m_GYNO = "G";
    // Set so that the missing "div" part checked below proves something: the upload sends m_upDiv
    // as up_div instead.
    ctrl_.m_DIV = "never sent";
    ctrl_.m_upDiv = "U";
    ctrl_.m_fileName = "123.jpg";
    // The array counts from 0 and the form fields from 1, so index 4 arrives as ext_param5.
    ctrl_.m_extParam[4] = "e5";
    ASSERT_TRUE(ctrl_.ImageSaveURL()) << testing::PrintToString(MessageTexts());
    // The relative path gets the scheme, host, port and a slash put in front, and the result is
    // stored back in the property.
    EXPECT_EQ(ctrl_.m_outputImageURL,
              "http://127.0.0.1:" + std::to_string(server.port()) + "/photos/123.jpg");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine(), "POST /upload HTTP/1.1");
    std::vector<FormPart> parts;
    std::string error;
    ASSERT_TRUE(ParseMultipartForm(requests[0].body, kUploadBoundary, parts, error)) << error;
    ASSERT_EQ(parts.size(), 13u);
    EXPECT_EQ(FindFormPart(parts, "gyno")->content, "G");
    EXPECT_EQ(FindFormPart(parts, "up_div")->content, "U");
    EXPECT_EQ(FindFormPart(parts, "file_name")->content, "123.jpg");
    EXPECT_EQ(FindFormPart(parts, "ext_param5")->content, "e5");
    EXPECT_EQ(FindFormPart(parts, "div"), nullptr);
    const FormPart* file = FindFormPart(parts, "upload_file");
    ASSERT_NE(file, nullptr);
    // The file name sent is the path of the composed URL, with its leading slash, not the text the
    // host set.
    EXPECT_EQ(file->filename, "/photos/123.jpg");
    // The length 10 is given because the literal contains zero bytes, which would otherwise end it
    // early. It covers the eight closing bytes of the saved file and the line break that follows
    // them in the part.
    EXPECT_TRUE(file->content.ends_with(std::string("\xFF\xD9\x02\x00\x00\x00\x62\x1F\r\n", 10)));

    // Calling again posts to the stored URL as it stands.
    ASSERT_TRUE(ctrl_.ImageSaveURL());
    // A full URL is not composed a second time, so host and port are not put in front twice.
    EXPECT_EQ(ctrl_.m_outputImageURL,
              "http://127.0.0.1:" + std::to_string(server.port()) + "/photos/123.jpg");
    ASSERT_EQ(server.requests().size(), 2u);
    // Empties the list so that no part of the first request can satisfy the checks. The old file
    // pointer refers to a removed element from here on, hence the new lookup below.
    parts.clear();
    ASSERT_TRUE(ParseMultipartForm(server.requests()[1].body, kUploadBoundary, parts, error))
        << error;
    file = FindFormPart(parts, "upload_file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "/photos/123.jpg");
}

// One failing save: what the server answers, and the messages expected in the order they are
// shown.
struct SaveFault {
    const char* name;
    int status;  // 0: no server listening
    bool silent;
    std::vector<std::pair<std::string, bool>>
        want;  // text ("" = the transfer error text), caption is host
};
void PrintTo(const SaveFault& c, std::ostream* os) {
    *os << c.name;
}
class ImageSaveFaults : public ControlTransfer, public ::testing::WithParamInterface<SaveFault> {};

TEST_P(ImageSaveFaults, FailWithTheirMessages) {
    PaintFacialImage();
    const SaveFault& c = GetParam();
    // Stays empty in the rows without a server; declared out here so that a started server lives
    // until the end of the test.
    std::unique_ptr<RawHttpServer> server;
    if (c.status > 0) {
        const int status = c.status;
        server = std::make_unique<RawHttpServer>([=](const RawRequest&, size_t) {
            return RawReply(RawHttpServer::Reply(status, "refused"));
        });
        UsePort(server->port());
    } else {
        UsePort(test::UnusedPort());
    }
    ctrl_.m_silentMode = c.silent;
    ctrl_.m_loginID = "operator";
    // Gives the password check in TearDown something to find should an error text or caption ever
    // include the login.
    ctrl_.m_loginPW = "s3cret";
    ctrl_.m_outputImageURL = "photos/1.jpg";
    EXPECT_FALSE(ctrl_.ImageSaveURL());
    const auto& messages = site_.messages();
    ASSERT_EQ(messages.size(), c.want.size()) << testing::PrintToString(MessageTexts());
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& [text, captionIsHost] = c.want[i];
        // An empty expected text stands for the transfer error's own wording, which is not pinned
        // down; it just has to say something.
        if (text.empty())
            EXPECT_FALSE(messages[i].text.empty());
        else
            EXPECT_NE(messages[i].text.find(text), std::string::npos)
                << "have " << messages[i].text << ", want " << text;
        EXPECT_EQ(messages[i].caption, captionIsHost ? "127.0.0.1" : "Kestrova");
    }
}

// With no server listening, the transfer error comes first under the program's caption, then the
// connection message under the host. Silent mode removes the second but not the first. An HTTP
// error gives one message with the status under the host, and none in silent mode.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageSaveFaults,
    ::testing::Values(SaveFault{"NoServer", 0, false, {{"", false}, {kCannotConnect, true}}},
                      SaveFault{"NoServerSilentStillShowsTheError", 0, true, {{"", false}}},
                      SaveFault{"ServerError", 500, false, {{"HTTP 500", true}}},
                      SaveFault{"Unauthorized", 401, false, {{"HTTP 401", true}}},
                      SaveFault{"NotFoundSilent", 404, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTransfer, SavedFaceLoadsBackAsNormalized) {
    REQUIRE_SERVER_BINARY();
    test::ScratchDir root;
    test::WriteBytes(root / "photo1.jpg", test::MakeJpeg(240, 320));
    test::WriteBytes(root / "pw", "s3cret\n");
    // Root and store are the same folder, so a file the server stores can be downloaded again by
    // its name.
    test::ServerProcess server({"--root", root.path().string(), "--store", root.path().string(),
                                "--user", "operator", "--password-file", (root / "pw").string()});
    ASSERT_TRUE(server.running());
    UsePort(server.port());
    ctrl_.m_inputImageURL = "photo1.jpg";
    // No login is set yet, so this also shows that the server asks for one on upload but not on
    // download.
    ASSERT_TRUE(ctrl_.ImageLoadURL());
    EXPECT_EQ(ctrl_.IsNormalizedImage(), 0);
    PaintFacialImage();
    ctrl_.m_GYNO = "G9";

    ctrl_.m_outputImageURL = "faces/9.jpg";
    EXPECT_FALSE(ctrl_.ImageSaveURL()) << "no login: the server answers 401";
    ctrl_.m_loginID = "operator";
    ctrl_.m_loginPW = "wrong";
    // Set anew before each attempt, as a save can replace it with the composed URL.
    ctrl_.m_outputImageURL = "faces/9.jpg";
    EXPECT_FALSE(ctrl_.ImageSaveURL());
    EXPECT_FALSE(std::filesystem::exists(root / "1.jpg"));
    ctrl_.m_loginPW = "s3cret";
    ctrl_.m_outputImageURL = "faces/9.jpg";
    ASSERT_TRUE(ctrl_.ImageSaveURL()) << testing::PrintToString(MessageTexts());
    // The server stores under its own number, not under the name sent. The first accepted upload
    // gets 1, so the two refused ones used up no number.
    ASSERT_TRUE(std::filesystem::exists(root / "1.jpg"));
    std::ifstream meta(root / "1.json");
    const std::string json((std::istreambuf_iterator<char>(meta)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(json.find("\"gyno\": \"G9\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"filename\": \"/faces/9.jpg\""), std::string::npos) << json;

    // Loads the stored copy by the server's name for it; the name the client sent survives in the
    // JSON file alone.
    ctrl_.m_inputImageURL = "1.jpg";
    ASSERT_TRUE(ctrl_.ImageLoadURL());
    // The mark written by the save has survived the upload, the store and the download.
    EXPECT_EQ(ctrl_.IsNormalizedImage(), 1);
    EXPECT_EQ(ctrl_.m_photo.Width(), 120);
    EXPECT_EQ(ctrl_.m_photo.Height(), 160);
    EXPECT_EQ(ctrl_.m_displayState, kDisplayPhoto);
    // The normalization mark lets the photo be taken over as it is.
    EXPECT_TRUE(ctrl_.MakeFacialImage());
    // The painted gradients contain no face, so this code comes from taking the marked image over,
    // not from a search.
    EXPECT_EQ(ctrl_.m_detectionResultCode, kDetectionOk);
}

TEST_F(ControlTransfer, CommonDlgAnswersTheChosenPathOrNothing) {
    // The script captures this by reference, so resetting it later changes the next answer without
    // installing a new script.
    std::optional<std::string> answer = "/home/op/a.jpg";
    site_.SetFileScript([&](const std::string&) { return answer; });
    ctrl_.m_inputImageURL = "unchanged";
    EXPECT_EQ(ctrl_.CommonDlg(), "/home/op/a.jpg");
    EXPECT_EQ(site_.lastFilter(),
              "Image Files(*.bmp;*.jpg;*.gif;*.tif;*.pcx)|*.bmp;*.jpg;*.gif;*.tif;*.pcx|All "
              "Files(*.*)|*.*|");
    // An empty optional plays the user cancelling the dialog; the control turns it into an empty
    // string.
    answer.reset();
    EXPECT_EQ(ctrl_.CommonDlg(), "");
    // CommonDlg hands the path back and does nothing else with it: storing it and loading the
    // photo are left to the host.
    EXPECT_EQ(ctrl_.m_inputImageURL, "unchanged");
    EXPECT_EQ(ctrl_.m_displayState, kDisplayNothing);
}

}  // namespace
}  // namespace kestrova
