// The web flow as a host page drives it, through the dispatch surface and against the reference
// server on loopback: which facial image ImageSaveURL may deliver after a failed or faceless load,
// and what a retried load or save sends.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Determination.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/dialogs/RecordingCanvas.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawRequest;

// Drives the control by member name and checks what is sent, what is stored and what the URL
// properties read back afterwards. Host turns a name into a dispatch id and passes Variants; the
// fixture owns the control, its site and a scratch folder that the kestrova-server tests use as
// both root and store. The flow runs in a fixed order: server properties, InputImageURL,
// ImageLoadURL, MakeFacialImage, OutputImageURL, ImageSaveURL. Tests that need the server binary
// are skipped when it is absent; the others talk to an in-process raw server or to a port where
// nothing listens.
constexpr char kNoFacialImage[] =
    "저장할 얼굴이미지가 없습니다. 사진을 불러와 정규화하여 주시기 바랍니다.";

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in:
// inside a helper it would leave only the helper and the test body would run on. The do/while (0)
// makes it a single statement that takes a semicolon.
#define REQUIRE_SERVER_BINARY()                                                    \
    do {                                                                           \
        if (!std::filesystem::exists(test::ServerBinary()))                        \
            GTEST_SKIP() << "kestrova-server is not built (cpp-httplib missing): " \
                         << test::ServerBinary();                                  \
    } while (0)

// A 120 x 160 facial JPEG with the normalization mark, one solid colour, so that the control
// takes it over as the facial image without a face search and the stored face names its person.
void WriteMarkedFace(const std::filesystem::path& path, Colour colour) {
    KitImage face;
    ASSERT_TRUE(face.Create(120, 160));
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 120; ++x)
            face.SetPixelColor(x, y, colour);
    // The quality is set before Save so that the solid colour comes through JPEG nearly unchanged;
    // the colour is what tells one person's stored face from another's.
    face.SetJpegQuality(99);
    ASSERT_TRUE(face.Save(path.string()));
    // The mark is written after Save because WriteFacialInfo works on the file by its path, so the
    // JPEG has to exist first.
    const uint8_t mark[] = {0x62, 0x1F};
    ASSERT_TRUE(WriteFacialInfo(path.string(), mark));
}

// A photo without any face: one flat grey.
void WriteFlatPhoto(const std::filesystem::path& path) {
    // 240 x 320 differs from the 120 x 160 of a facial image and no mark is written, so the
    // control has to search this photo for a face, and finds none in a single grey.
    KitImage photo;
    ASSERT_TRUE(photo.Create(240, 320));
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x)
            photo.SetPixelColor(x, y, MakeColour(128, 128, 128));
    ASSERT_TRUE(photo.Save(path.string()));
}

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// find in the caller.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The control as a script host reaches it: members by name, values as Variants.
class Host {
  public:
    // Keeps a reference only, so the control has to outlive its Host.
    explicit Host(CActiveKestrovaCtrl& ctrl) : ctrl_(ctrl) {}
    void Set(const char* name, const Variant& value) {
        // Set returns void and may therefore stop with ASSERT when the name is unknown. Get and
        // Call return a Variant, which ASSERT does not allow, so they use EXPECT and guard the
        // pointer with an if.
        const DispatchMember* m = FindMember(name);
        ASSERT_NE(m, nullptr) << name;
        ASSERT_EQ(PutProperty(ctrl_, m->dispid, value), DispatchError::kOk) << name;
    }
    void Set(const char* name, const std::string& text) { Set(name, Variant::String(text)); }
    Variant Get(const char* name) {
        const DispatchMember* m = FindMember(name);
        // Stays default-constructed when the name is unknown, so the caller still gets a value
        // after the failure is recorded.
        Variant v;
        EXPECT_NE(m, nullptr) << name;
        if (m) {
            EXPECT_EQ(GetProperty(ctrl_, m->dispid, &v), DispatchError::kOk) << name;
        }
        return v;
    }
    Variant Call(const char* name) {
        const DispatchMember* m = FindMember(name);
        Variant v;
        EXPECT_NE(m, nullptr) << name;
        if (m) {
            // The empty braces are the argument list: this reaches only methods that can be called
            // without arguments.
            EXPECT_EQ(Invoke(ctrl_, m->dispid, InvokeKind::kMethod, {}, &v), DispatchError::kOk)
                << name;
        }
        return v;
    }

  private:
    CActiveKestrovaCtrl& ctrl_;
};

class RegistrationFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ModuleStartup());
        ctrl_.SetSite(&site_);
        // limits_ keeps the scope object alive beyond SetUp, so the 5000 ms total holds for the
        // test body too and a transfer that hangs fails the test instead of blocking it for long.
        TransferSettings settings;
        settings.totalTimeoutMs = 5000;
        limits_ = std::make_unique<test::TransferSettingsScope>(settings);
    }
    void TearDown() override {
        // The assessment's debug copy may be there; no temporary image file may.
        for (const std::string& name : test::ListFolder(docs_.path()))
            EXPECT_EQ(name, kDebugCopyName) << "a temporary image file was left behind";
        // Each show of the waiting cursor must have been paired with a hide, also on the paths
        // where a load or save failed; a depth other than 0 means one of them returned early.
        EXPECT_EQ(site_.waitDepth(), 0) << "the waiting cursor was not hidden again";
    }
    // The properties a registration page sets once, for the server on port.
    void ConfigureFor(int port) {
        // Goes to ctrl_ through host_. A test that uses a second control has to set these
        // properties on that one itself.
        host_.Set("WebServerIP", "127.0.0.1");
        host_.Set("WebServerPort", std::to_string(port));
        host_.Set("DownloadProgram", "/download");
        host_.Set("UploadProgram", "/upload");
    }
    // Loads, takes over and saves person A's face; the server stores it as 1.jpg.
    void RegisterPersonA() {
        // Needs a marked A.jpg in root_, ConfigureFor done and a server that stores into root_.
        // GYNO stays "A" on ctrl_ afterwards, so a test that goes on with another person has to
        // set it again.
        host_.Set("GYNO", "A");
        host_.Set("InputImageURL", "A.jpg");
        ASSERT_TRUE(host_.Call("ImageLoadURL").AsBool());
        ASSERT_TRUE(host_.Call("MakeFacialImage").AsBool());
        host_.Set("OutputImageURL", "faces/A.jpg");
        ASSERT_TRUE(host_.Call("ImageSaveURL").AsBool());
        // The server numbers what it stores, so the record is 1.json although the host asked for
        // faces/A.jpg. This holds only for the first save into an empty store.
        ASSERT_TRUE(std::filesystem::exists(root_ / "1.json"));
    }
    // Counts saves by their .json records, because root_ also holds the source photos and a .jpg
    // there need not come from an upload. The order is that of ListFolder, and callers compare it
    // as a list.
    std::vector<std::string> Stored() const {
        std::vector<std::string> names;
        for (const auto& n : test::ListFolder(root_.path()))
            if (n.ends_with(".json")) names.push_back(n);
        return names;
    }

    // Members are built from top to bottom and destroyed in reverse: the documents folder is in
    // place before the control exists and outlasts it, and ctrl_ comes before the host_ that
    // refers to it.
    test::DocumentsFolderScope docs_;
    std::unique_ptr<test::TransferSettingsScope> limits_;
    test::ScratchDir root_;
    HeadlessSite site_{false};
    CActiveKestrovaCtrl ctrl_;
    Host host_{ctrl_};
};

// What the host does between person A's save and the save for person B.
enum class BeforeSave {
    kLoadFails,
    // MakeFacialImage succeeds here, so its result alone does not allow a save: what counts is
    // that the last load failed.
    kLoadFailsThenTheKeptPhotoIsNormalized,
    kLoadHasNoFace,
    kNothingMadeOnAFreshControl
};
struct WrongFaceCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    BeforeSave step;
    bool silent;
};
// GoogleTest finds this overload by argument type and prints the case by name instead of dumping
// its bytes.
void PrintTo(const WrongFaceCase& c, std::ostream* os) {
    *os << c.name;
}
class SaveWithoutTheFaceOfThisPhoto : public RegistrationFlow,
                                      public ::testing::WithParamInterface<WrongFaceCase> {};

TEST_P(SaveWithoutTheFaceOfThisPhoto, SendsNothingAndSaysWhyUnlessSilent) {
    REQUIRE_SERVER_BINARY();
    const WrongFaceCase& c = GetParam();
    WriteMarkedFace(root_ / "A.jpg", MakeColour(200, 40, 40));
    WriteFlatPhoto(root_ / "flat.jpg");
    test::ServerProcess server({"--root", root_.path().string(), "--store", root_.path().string()});
    ASSERT_TRUE(server.running());

    // Shares site_ with ctrl_, so messages and waits are read in one place whichever control the
    // case uses.
    CActiveKestrovaCtrl fresh;
    fresh.SetSite(&site_);
    Host freshHost(fresh);
    Host& host = c.step == BeforeSave::kNothingMadeOnAFreshControl ? freshHost : host_;
    // A is registered through host_ in every case, also when the save under test goes through the
    // fresh control. That proves the server accepts saves, so the later refusal cannot come from a
    // server that stores nothing.
    host_.Set("SilentMode", Variant::Bool(true));
    ConfigureFor(server.port());
    RegisterPersonA();
    const std::vector<std::string> before = Stored();

    // Repeats what host_ already has, because host may be the fresh control, which has had no
    // properties set yet.
    host.Set("SilentMode", Variant::Bool(true));
    host.Set("WebServerIP", "127.0.0.1");
    host.Set("WebServerPort", std::to_string(server.port()));
    host.Set("DownloadProgram", "/download");
    host.Set("UploadProgram", "/upload");
    host.Set("GYNO", "B");
    switch (c.step) {
        case BeforeSave::kLoadFails:
            host.Set("InputImageURL", "missing.jpg");
            ASSERT_FALSE(host.Call("ImageLoadURL").AsBool());
            break;
        case BeforeSave::kLoadFailsThenTheKeptPhotoIsNormalized:
            host.Set("InputImageURL", "missing.jpg");
            ASSERT_FALSE(host.Call("ImageLoadURL").AsBool());
            // The control still holds A's photo; a face made from it is still A's.
            ASSERT_TRUE(host.Call("MakeFacialImage").AsBool());
            break;
        case BeforeSave::kLoadHasNoFace:
            host.Set("InputImageURL", "flat.jpg");
            ASSERT_TRUE(host.Call("ImageLoadURL").AsBool());
            ASSERT_FALSE(host.Call("MakeFacialImage").AsBool()) << "a face in a flat grey photo";
            break;
        case BeforeSave::kNothingMadeOnAFreshControl:
            break;
    }
    // The case's own setting comes only after the steps above, which run silently, so the messages
    // checked below belong to the save.
    host.Set("SilentMode", Variant::Bool(c.silent));
    host.Set("OutputImageURL", "faces/B.jpg");
    site_.ClearMessages();
    // The loads before may have shown the waiting cursor, so the count is compared with this value
    // and not with 0. An unchanged count means the save was refused before any waiting began.
    const int waits = site_.waitCount();

    EXPECT_FALSE(host.Call("ImageSaveURL").AsBool());
    EXPECT_EQ(Stored(), before) << "a face was posted under B's keys";
    EXPECT_EQ(host.Get("OutputImageURL").AsString(), "faces/B.jpg") << "nothing was composed";
    EXPECT_EQ(site_.waitCount(), waits);
    if (c.silent) {
        // The streamed text is evaluated only when the expectation fails, that is when there is a
        // message, so index 0 exists then.
        EXPECT_TRUE(site_.messages().empty()) << site_.messages()[0].text;
    } else {
        // ASSERT and not EXPECT, since the next lines index the first message.
        ASSERT_EQ(site_.messages().size(), 1u);
        EXPECT_EQ(site_.messages()[0].text, kNoFacialImage);
        EXPECT_EQ(site_.messages()[0].caption, "Kestrova");
    }
}

// A failed load and a faceless load run both with and without messages; the other two steps run
// only with them. The lambda names the tests after the cases instead of numbering them.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveWithoutTheFaceOfThisPhoto,
    ::testing::Values(WrongFaceCase{"AfterAFailedLoad", BeforeSave::kLoadFails, false},
                      WrongFaceCase{"AfterAFailedLoadSilent", BeforeSave::kLoadFails, true},
                      WrongFaceCase{"AfterAFailedLoadAndANormalizationOfTheKeptPhoto",
                                    BeforeSave::kLoadFailsThenTheKeptPhotoIsNormalized, false},
                      WrongFaceCase{"AfterAFacelessLoad", BeforeSave::kLoadHasNoFace, false},
                      WrongFaceCase{"AfterAFacelessLoadSilent", BeforeSave::kLoadHasNoFace, true},
                      WrongFaceCase{"OnAFreshControl", BeforeSave::kNothingMadeOnAFreshControl,
                                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// A face made from the photo at hand is saved as often as the host asks, also after it was
// assessed; each save stores it once more under the same server path.
TEST_F(RegistrationFlow, SavingTwiceAndAfterDeterminationStoresTheSameFace) {
    REQUIRE_SERVER_BINARY();
    WriteMarkedFace(root_ / "A.jpg", MakeColour(200, 40, 40));
    test::ServerProcess server({"--root", root_.path().string(), "--store", root_.path().string()});
    ASSERT_TRUE(server.running());
    host_.Set("SilentMode", Variant::Bool(true));
    ConfigureFor(server.port());
    RegisterPersonA();
    const std::string composed =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/faces/A.jpg";
    EXPECT_EQ(host_.Get("OutputImageURL").AsString(), composed);

    ASSERT_TRUE(host_.Call("ImageSaveURL").AsBool()) << "the second save of the same face";
    EXPECT_EQ(host_.Get("OutputImageURL").AsString(), composed) << "a retry composes nothing";
    // The result is not looked at, only that assessing leaves the face fit to be saved. This step
    // may leave the debug copy that TearDown allows.
    host_.Call("Determination");
    ASSERT_TRUE(host_.Call("ImageSaveURL").AsBool()) << "a save after the assessment";
    EXPECT_EQ(host_.Get("OutputImageURL").AsString(), composed);

    // One record from RegisterPersonA and one from each of the two saves above: a repeated save
    // adds a record and does not overwrite the earlier one.
    ASSERT_EQ(Stored(), (std::vector<std::string>{"1.json", "2.json", "3.json"}));
    for (const char* json : {"1.json", "2.json", "3.json"}) {
        const std::string meta = ReadText(root_ / json);
        EXPECT_NE(meta.find("\"filename\": \"/faces/A.jpg\""), std::string::npos) << meta;
        EXPECT_NE(meta.find("\"gyno\": \"A\""), std::string::npos) << meta;
    }
}

// When the automatic search finds no face in person B's photo, the operator's hand-made
// normalization of that photo is B's facial image and is saved under B's keys; a cancelled dialog
// leaves nothing to save.
TEST_F(RegistrationFlow, HandMadeFacialImageOfTheLoadedPhotoIsSaved) {
    REQUIRE_SERVER_BINARY();
    WriteMarkedFace(root_ / "A.jpg", MakeColour(200, 40, 40));
    WriteFlatPhoto(root_ / "flat.jpg");
    test::ServerProcess server({"--root", root_.path().string(), "--store", root_.path().string()});
    ASSERT_TRUE(server.running());
    host_.Set("SilentMode", Variant::Bool(true));
    ConfigureFor(server.port());
    RegisterPersonA();

    host_.Set("GYNO", "B");
    host_.Set("InputImageURL", "flat.jpg");
    ASSERT_TRUE(host_.Call("ImageLoadURL").AsBool());
    ASSERT_FALSE(host_.Call("MakeFacialImage").AsBool());
    host_.Set("OutputImageURL", "faces/B.jpg");
    // Cancel has to come first: it must leave the refusal from the faceless photo in place. After
    // Save a facial image exists, and a later cancel would prove nothing.
    for (int button : {CManualNormalizationDlg::kCancel, CManualNormalizationDlg::kSave}) {
        // The script stands in for the operator while ManualDlg shows its dialog. It captures
        // button by value and is set anew in each round.
        site_.SetDialogScript([button](DialogModel& model) {
            // A cast to a reference throws if the control shows some other dialog, so the script
            // cannot click in the wrong one.
            auto& dlg = dynamic_cast<CManualNormalizationDlg&>(model);
            test::RecordingCanvas screen;
            dlg.OnInitDialog(screen);
            // Both rounds make the same two clicks, so the button is the only difference between
            // them.
            dlg.OnLButtonDown({250, 200}, kKeyLeft, screen);
            dlg.OnLButtonDown({400, 200}, kKeyLeft, screen);
            dlg.OnCommand(button, screen);
            return dlg.Result();
        });
        const bool saved = button == CManualNormalizationDlg::kSave;
        EXPECT_EQ(host_.Call("ManualDlg").AsBool(), saved);
        EXPECT_EQ(host_.Call("ImageSaveURL").AsBool(), saved) << "button " << button;
    }
    // Only one record is new after two rounds, so the cancelled round posted nothing.
    ASSERT_EQ(Stored(), (std::vector<std::string>{"1.json", "2.json"}));
    EXPECT_NE(ReadText(root_ / "2.json").find("\"gyno\": \"B\""), std::string::npos);
    KitImage stored;
    ASSERT_TRUE(stored.Load((root_ / "2.jpg").string()));
    // The hand-made facial image as the control shows it, not A's red face.
    for (auto [x, y] : {std::pair{60, 80}, std::pair{10, 150}, std::pair{110, 5}}) {
        // Compared with the control's own image and not with a fixed colour, so the check does not
        // depend on how the dialog cuts and scales the photo.
        const RgbQuad have = stored.GetPixelColor(x, y);
        const RgbQuad want = ctrl_.m_facialImage.GetPixelColor(x, y);
        // The three channel differences are added up, and their sum has to stay below 12 to leave
        // room for JPEG loss.
        EXPECT_LT(std::abs(have.red - want.red) + std::abs(have.green - want.green) +
                      std::abs(have.blue - want.blue),
                  12)
            << x << "," << y;
        // Measures the distance from A's red of 200 and green of 40. The grey of the flat photo
        // gives 72 + 88 = 160, well above 100, while A's own face would give about 0.
        EXPECT_GT(std::abs(have.red - 200) + std::abs(have.green - 40), 100) << x << "," << y;
    }
}

// A load that failed because the photo was not there yet is retried with the URL the first call
// composed, which the host reads back unchanged.
TEST_F(RegistrationFlow, RetriedLoadFetchesTheComposedURLAsItStands) {
    REQUIRE_SERVER_BINARY();
    test::ServerProcess server({"--root", root_.path().string(), "--store", root_.path().string()});
    ASSERT_TRUE(server.running());
    host_.Set("SilentMode", Variant::Bool(true));
    ConfigureFor(server.port());
    // The only person field set here, so the query has gyno=7 while the other fields are still
    // sent, but empty.
    host_.Set("GYNO", "7");
    host_.Set("InputImageURL", "late.jpg");
    EXPECT_FALSE(host_.Call("ImageLoadURL").AsBool()) << "the photo is not on the server yet";
    const std::string composed = "http://127.0.0.1:" + std::to_string(server.port()) +
                                 "/download?download_file=late.jpg&file_name=&gyno=7&div=&suno=&"
                                 "jisocd=&lcsno=&user_id=&ext_param1=&ext_param2=&ext_param3=&"
                                 "ext_param4=&ext_param5=";
    EXPECT_EQ(host_.Get("InputImageURL").AsString(), composed);

    // Same name as the failed request asked for, so the composed URL now finds a file. Composing
    // it a second time would wrap the whole URL into download_file and the load would fail again.
    test::WriteBytes(root_ / "late.jpg", test::MakeJpeg(240, 320));
    ASSERT_TRUE(host_.Call("ImageLoadURL").AsBool());
    EXPECT_EQ(host_.Get("InputImageURL").AsString(), composed);
    // MakeFacialImage has not been called: this is the code as a successful load of an unmarked
    // photo leaves it.
    EXPECT_EQ(host_.Get("DetectionResultCode").AsShort(), kDetectionNoFace);
    ASSERT_TRUE(host_.Call("ImageLoadURL").AsBool()) << "and once more";
    EXPECT_EQ(host_.Get("InputImageURL").AsString(), composed);
}

struct ComposeCase {
    // May contain {port}, which the test replaces by the port it picked, as the table is built
    // before that port is known.
    const char* value;
    bool composed;
};
class WhatIsComposed : public RegistrationFlow,
                       public ::testing::WithParamInterface<ComposeCase> {};

// Only a value that is not yet an absolute http(s) URL is composed, for loads and saves alike.
TEST_P(WhatIsComposed, OnlyValuesThatAreNoURLYet) {
    const ComposeCase& c = GetParam();
    host_.Set("SilentMode", Variant::Bool(true));
    // Both transfers are bound to fail, which is enough here: the properties read back show
    // whether a URL was composed, so no server binary is needed.
    ConfigureFor(test::UnusedPort());
    const std::string port = host_.Get("WebServerPort").AsString();
    const std::string prefix = "http://127.0.0.1:" + port;
    std::string value = c.value;
    if (const auto at = value.find("{port}"); at != std::string::npos) value.replace(at, 6, port);
    host_.Set("InputImageURL", value);
    EXPECT_FALSE(host_.Call("ImageLoadURL").AsBool()) << "nothing listens there";
    const std::string loaded = host_.Get("InputImageURL").AsString();
    if (c.composed)
        EXPECT_TRUE(loaded.starts_with(prefix + "/download?download_file=")) << loaded;
    else
        EXPECT_EQ(loaded, value);

    // Without this flag ImageSaveURL stops before it composes anything, and the cases that expect
    // a composed URL would fail.
    ctrl_.m_facialImageOfPhoto = true;  // as if made from the photo at hand
    host_.Set("OutputImageURL", value);
    EXPECT_FALSE(host_.Call("ImageSaveURL").AsBool());
    // A save puts the server in front of the value as a path, with no query: "photos/1.jpg" ends
    // in "/photos/1.jpg", whereas the load above carried it in download_file.
    EXPECT_EQ(host_.Get("OutputImageURL").AsString(), c.composed ? prefix + "/" + value : value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WhatIsComposed,
    ::testing::Values(ComposeCase{"photos/1.jpg", true}, ComposeCase{"http.jpg", true},
                      ComposeCase{"http:1.jpg", true}, ComposeCase{"ftp://127.0.0.1/1.jpg", true},
                      ComposeCase{"C:/photos/1.jpg", true},
                      ComposeCase{"http://127.0.0.1:{port}/faces/1.jpg", false},
                      ComposeCase{"https://127.0.0.1:{port}/faces/1.jpg", false},
                      ComposeCase{"HTTP://127.0.0.1:{port}/a b.jpg", false}));

// Byte for byte: a retried load asks for the same target, a retried save posts the same file
// name to the same program.
TEST_F(RegistrationFlow, RetriesSendTheRequestsOfTheFirstCall) {
    // Built from a pair of iterators, so zero bytes in the JPEG do not cut the string short. It is
    // declared before the server, whose handler refers to it.
    const std::string face = [&] {
        const auto path = root_ / "A.jpg";
        WriteMarkedFace(path, MakeColour(20, 160, 40));
        const auto bytes = test::ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }();
    // Answers in the test's own process and records the raw requests, which the real server would
    // not show. A GET gets the marked face, anything else a plain "ok".
    RawHttpServer server([&](const RawRequest& r, size_t) {
        return RawReply(
            RawHttpServer::Reply(200, r.RequestLine().starts_with("GET") ? face : "ok"));
    });
    host_.Set("SilentMode", Variant::Bool(true));
    ConfigureFor(server.port());
    host_.Set("InputImageURL", "A.jpg");
    ASSERT_TRUE(host_.Call("ImageLoadURL").AsBool());
    ASSERT_TRUE(host_.Call("ImageLoadURL").AsBool());
    ASSERT_TRUE(host_.Call("MakeFacialImage").AsBool());
    host_.Set("OutputImageURL", "faces/A.jpg");
    ASSERT_TRUE(host_.Call("ImageSaveURL").AsBool());
    ASSERT_TRUE(host_.Call("ImageSaveURL").AsBool());

    const auto requests = server.requests();
    // Two loads and two saves, in the order of the calls; MakeFacialImage sends nothing. The count
    // is asserted because the indexes below depend on it.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].RequestLine(),
              "GET /download?download_file=A.jpg&file_name=&gyno=&div=&suno=&jisocd=&lcsno=&"
              "user_id=&ext_param1=&ext_param2=&ext_param3=&ext_param4=&ext_param5= HTTP/1.1");
    EXPECT_EQ(requests[1].RequestLine(), requests[0].RequestLine());
    // Before the first save OutputImageURL was "faces/A.jpg", before the second the full URL; both
    // have to give the same file name in the upload.
    for (size_t i : {size_t(2), size_t(3)}) {
        EXPECT_EQ(requests[i].RequestLine(), "POST /upload HTTP/1.1");
        EXPECT_NE(requests[i].body.find("filename=\"/faces/A.jpg\""), std::string::npos)
            << requests[i].body.substr(0, 2000);
    }
}

}  // namespace
}  // namespace kestrova
