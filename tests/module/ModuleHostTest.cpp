// A host in plain C++ (no Qt) that uses the control as any host does: created by its ProgID
// through the registry, dlopen and the class factory, with a site and a canvas of its own, driving
// the control's window: the automatic run, drawing, the double-click with its DblClick event and
// the context menu. This process is the host; the module stays apart from the copy of the control
// the test program links, and the last test unloads it (leak checkers see what it left).
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/ClassFactory.h"
#include "control/Module.h"
#include "control/Registry.h"
#include "control/Site.h"
#include "imaging/KitImage.h"
#include "resources/ui/UiResources.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const char kModulePath[] = KESTROVA_BINARY_DIR "/lib/libactivekestrova.so";

// A surface of width x height pixels that keeps what is painted on it; text is only recorded.
class PixelCanvas final : public Canvas {
  public:
    PixelCanvas(int width, int height)
        : width_(width), height_(height), pixels_(size_t(width) * size_t(height), 0) {}
    Colour At(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<std::string>& texts() const { return texts_; }
    void Clear() {
        std::fill(pixels_.begin(), pixels_.end(), 0);
        texts_.clear();
    }

    void FillRect(const Rect& r, Colour c) override {
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, height_); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, width_); ++x)
                Put(x, y, c);
    }
    void FrameRect(const Rect&, Colour, int) override {}
    void Line(Point, Point, Colour, int) override {}
    void Polygon(const std::vector<Point>&, Colour, int) override {}
    void Text(Point, const std::string& text, const std::string&, int, Colour) override {
        texts_.push_back(text);
    }
    // Nearest-pixel scaling, as a plain copy does.
    void DrawImage(const ImageView& image, const Rect& dest, bool) override {
        if (!image.pixels || dest.Width() <= 0 || dest.Height() <= 0) return;
        for (int y = std::max(dest.top, 0); y < std::min(dest.bottom, height_); ++y) {
            const int sy = (y - dest.top) * image.height / dest.Height();
            for (int x = std::max(dest.left, 0); x < std::min(dest.right, width_); ++x) {
                const int sx = (x - dest.left) * image.width / dest.Width();
                const uint8_t* p =
                    image.pixels + size_t(sy) * size_t(image.strideBytes) + size_t(sx) * 3;
                Put(x, y, MakeColour(p[0], p[1], p[2]));
            }
        }
    }
    void ButtonFrame(const Rect&, bool) override {}
    bool GradientFillVertical(const Rect&, Colour, Colour) override { return false; }

  private:
    void Put(int x, int y, Colour c) { pixels_[size_t(y) * size_t(width_) + size_t(x)] = c; }
    int width_, height_;
    std::vector<Colour> pixels_;
    std::vector<std::string> texts_;
};

// The host's site: records what the control asks for; dialogs are cancelled, the file dialog
// answers `file`.
class HostSite final : public Site {
  public:
    void MessageBox(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + ": " + text);
    }
    void BeginWaitCursor() override { ++waitDepth; }
    void EndWaitCursor() override { --waitDepth; }
    void Invalidate(bool) override { ++invalidations; }
    std::optional<std::string> OpenFileDialog(const std::string& filter, const std::string&,
                                              const std::string&) override {
        filters.push_back(filter);
        return file;
    }
    DialogResult RunModal(DialogModel& dialog) override {
        dialogs.push_back(dialog.TemplateId());
        return DialogResult::kCancel;
    }
    Rect ClientRect() const override { return {0, 0, 240, 320}; }

    std::vector<std::string> messages;
    std::vector<std::string> filters;
    std::vector<int> dialogs;
    std::optional<std::string> file;
    int waitDepth = 0;
    int invalidations = 0;
};

struct Sink final : IEventSink {
    void OnEvent(int32_t dispid) override { events.push_back(dispid); }
    std::vector<int32_t> events;
};

// The control through its interfaces, each a counted reference released at the end.
struct HostedControl {
    IDispatchObject* dispatch = nullptr;
    IPersistPropertyBagObject* bag = nullptr;
    IOleObject* ole = nullptr;
    IControlWindowObject* window = nullptr;
    IConnectionPointObject* events = nullptr;

    // The properties' values by name, through dispatch.
    Variant Get(const std::string& name) {
        int32_t id = 0;
        Variant v;
        EXPECT_EQ(dispatch->GetIDsOfNames(name, &id), kS_OK) << name;
        EXPECT_EQ(dispatch->Invoke(id, InvokeKind::kGet, nullptr, 0, &v, nullptr), kS_OK) << name;
        return v;
    }
    void Put(const std::string& name, const Variant& value) {
        int32_t id = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(name, &id), kS_OK) << name;
        ASSERT_EQ(dispatch->Invoke(id, InvokeKind::kPut, &value, 1, nullptr, nullptr), kS_OK)
            << name;
    }
    Variant Call(const std::string& name) {
        int32_t id = 0;
        Variant v;
        EXPECT_EQ(dispatch->GetIDsOfNames(name, &id), kS_OK) << name;
        EXPECT_EQ(dispatch->Invoke(id, InvokeKind::kMethod, nullptr, 0, &v, nullptr), kS_OK)
            << name;
        return v;
    }
    // Releases every reference; answers what the last Release left (0: the object is gone).
    uint32_t Release() {
        uint32_t left = 0;
        for (IUnknownObject* i : std::initializer_list<IUnknownObject*>{bag, ole, window, events})
            if (i) i->Release();
        if (dispatch) left = dispatch->Release();
        *this = {};
        return left;
    }
};

class ModuleHost : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kModulePath)) << kModulePath << " was not built";
        // The same model data as the module's: when this copy cannot start, loading the module
        // would end the process (that is tested in the control tests).
        if (!ModuleStartup()) GTEST_SKIP() << "the engine does not start in this build";
        std::string error;
        ASSERT_EQ(RegisterServer(kModulePath, registry_, &error), kS_OK) << error;
    }
    void TearDown() override {
        // Every object released: the module closes and its unload hook stops its engine and
        // frees its shared stores.
        EXPECT_EQ(FreeUnusedModules(), created_ ? 1 : 0);
    }

    HostedControl Create() {
        HostedControl c;
        std::string error;
        EXPECT_EQ(CreateInstanceByProgID(kControlProgID, kIID_IDispatch,
                                         reinterpret_cast<void**>(&c.dispatch), &error, registry_),
                  kS_OK)
            << error;
        if (!c.dispatch) return c;
        created_ = true;
        EXPECT_EQ(
            c.dispatch->QueryInterface(kIID_IPersistPropertyBag, reinterpret_cast<void**>(&c.bag)),
            kS_OK);
        EXPECT_EQ(c.dispatch->QueryInterface(kIID_IOleObject, reinterpret_cast<void**>(&c.ole)),
                  kS_OK);
        EXPECT_EQ(
            c.dispatch->QueryInterface(kIID_IControlWindow, reinterpret_cast<void**>(&c.window)),
            kS_OK);
        EXPECT_EQ(
            c.dispatch->QueryInterface(kIID_IConnectionPoint, reinterpret_cast<void**>(&c.events)),
            kS_OK);
        return c;
    }

    test::ScratchDir scratch_;
    fs::path registry_ = scratch_ / "registry.ini";
    bool created_ = false;
};

constexpr Colour kMagenta = MakeColour(255, 0, 255);

bool Near(Colour a, Colour b, int tolerance) {
    return std::abs(RedOf(a) - RedOf(b)) <= tolerance &&
           std::abs(GreenOf(a) - GreenOf(b)) <= tolerance &&
           std::abs(BlueOf(a) - BlueOf(b)) <= tolerance;
}

std::string Hex(Colour c) {
    std::ostringstream s;
    s << "(" << int(RedOf(c)) << ", " << int(GreenOf(c)) << ", " << int(BlueOf(c)) << ")";
    return s.str();
}

// A frontal ID photo of the face data in which the pipeline finds the face.
fs::path Portrait() {
    return test::SharedDataDir() / "idphotos/caltech/image_0171.jpg";
}

TEST_F(ModuleHost, AutomaticRunDrawsTheFacialImageDoubleClickOpensTheFlowAndMenuCommandsRun) {
    KESTROVA_REQUIRE_SHARED_DATA();
    ASSERT_TRUE(fs::exists(Portrait())) << Portrait();
    HostedControl c = Create();
    ASSERT_NE(c.window, nullptr);
    HostSite site;
    ASSERT_EQ(c.ole->SetClientSite(&site), kS_OK);
    // As a web page gives its parameters: the photo, and a colour no facial image has.
    ASSERT_EQ(c.bag->Load({{"InputImageURL", Portrait().string()}, {"BackColor", "16711935"}}),
              kS_OK);

    PixelCanvas canvas(240, 320);
    ASSERT_EQ(c.window->Draw(&canvas, {0, 0, 240, 320}), kS_OK);
    EXPECT_EQ(canvas.At(200, 300), kMagenta) << Hex(canvas.At(200, 300));
    EXPECT_EQ(canvas.texts().size(), 4u) << "nothing loaded yet: the four lines of text";

    // Window creation runs the control on its own.
    ASSERT_EQ(c.window->CreateControlWindow(), kS_OK);
    EXPECT_EQ(c.window->CreateControlWindow(), kS_FALSE) << "the window exists already";
    EXPECT_EQ(c.Get("DetectionResultCode"), Variant::Short(0));
    EXPECT_EQ(site.waitDepth, 0);
    EXPECT_TRUE(site.dialogs.empty()) << "the automatic run opens no dialog";

    // The facial image fills the canvas, each of its pixels drawn as 2 x 2.
    canvas.Clear();
    ASSERT_EQ(c.window->Draw(&canvas, {0, 0, 240, 320}), kS_OK);
    EXPECT_TRUE(canvas.texts().empty());
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x)
            ASSERT_NE(canvas.At(x, y), kMagenta) << "background at " << x << "," << y;
    for (int y = 0; y < 320; y += 2)
        for (int x = 0; x < 240; x += 2)
            ASSERT_TRUE(canvas.At(x + 1, y + 1) == canvas.At(x, y)) << x << "," << y;
    // Against the facial JPEG the control saves (quality 99): the eyes on row 80, the nose
    // between them, the chin and the corners.
    const fs::path saved = scratch_ / "facial.jpg";
    c.Put("OutputImageURL", Variant::String(saved.string()));
    ASSERT_EQ(c.Call("ImageSaveURL"), Variant::Bool(true));
    KitImage facial;
    ASSERT_TRUE(facial.Load(saved.string()));
    ASSERT_EQ(facial.Width(), 120);
    ASSERT_EQ(facial.Height(), 160);
    const ImageView view = facial.View();
    for (const Point p : {Point{44, 80}, Point{76, 80}, Point{60, 100}, Point{60, 130}, Point{2, 2},
                          Point{117, 2}, Point{2, 157}, Point{117, 157}}) {
        const uint8_t* px = view.pixels + size_t(p.y) * size_t(view.strideBytes) + size_t(p.x) * 3;
        const Colour want = MakeColour(px[0], px[1], px[2]);
        EXPECT_TRUE(Near(canvas.At(p.x * 2, p.y * 2), want, 16))
            << "facial pixel " << p.x << "," << p.y << ": drawn "
            << Hex(canvas.At(p.x * 2, p.y * 2)) << ", saved " << Hex(want);
    }

    // The double-click opens the manual flow (cancelled here), then DblClick reaches the sink.
    Sink sink;
    uint32_t cookie = 0;
    ASSERT_EQ(c.events->Advise(&sink, &cookie), kS_OK);
    ASSERT_EQ(c.window->LButtonDblClk({100, 100}), kS_OK);
    EXPECT_EQ(site.dialogs, std::vector<int>{resources::kManualDialogId});
    EXPECT_EQ(sink.events, std::vector<int32_t>{-601});
    EXPECT_EQ(c.Get("DetectionResultCode"), Variant::Short(0)) << "a cancel puts everything back";
    EXPECT_GT(site.invalidations, 0) << "the control asks its host for a redraw";

    // The menu as the control's resources give it; the host runs the command chosen.
    std::vector<MenuItemInfo> items;
    ASSERT_EQ(c.window->GetContextMenu(&items), kS_OK);
    const std::vector<MenuItemInfo> want{{32769, "불러오기", true},
                                         {32773, "정규화", true},
                                         {32771, "불러오기 && 정규화", true},
                                         {32770, "수동 정규화", true},
                                         {32768, "회전체크", true}};
    EXPECT_EQ(items, want);
    site.file = Portrait().string();
    ASSERT_EQ(c.window->MenuCommand(resources::kCmdLoad), kS_OK);
    ASSERT_EQ(site.filters.size(), 1u);
    EXPECT_NE(site.filters[0].find("*.jpg"), std::string::npos) << site.filters[0];
    EXPECT_EQ(c.Get("DetectionResultCode"), Variant::Short(-1002)) << "loaded, not normalized";
    ASSERT_EQ(c.window->MenuCommand(resources::kCmdNormalize), kS_OK);
    EXPECT_EQ(c.Get("DetectionResultCode"), Variant::Short(0));
    EXPECT_EQ(c.window->MenuCommand(4242), kE_INVALIDARG);

    // With the double-click in silent mode only the event fires.
    c.Put("SilentMode", Variant::Bool(true));
    const size_t dialogs = site.dialogs.size();  // Determination may have opened the flow too
    ASSERT_EQ(c.window->LButtonDblClk({5, 5}), kS_OK);
    EXPECT_EQ(site.dialogs.size(), dialogs);
    EXPECT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(c.events->Unadvise(cookie), kS_OK);

    EXPECT_EQ(c.window->DestroyControlWindow(), kS_OK);
    EXPECT_EQ(c.window->DestroyControlWindow(), kS_FALSE);
    EXPECT_EQ(c.ole->SetClientSite(nullptr), kS_OK);
    EXPECT_EQ(c.Release(), 0u);
}

TEST_F(ModuleHost, WindowInterfaceCountsItsReferencesAndRefusesNullOutputs) {
    HostedControl c = Create();
    ASSERT_NE(c.window, nullptr);
    // Any interface leads back to the same object.
    IUnknownObject* unknown = nullptr;
    ASSERT_EQ(c.window->QueryInterface(kIID_IUnknown, reinterpret_cast<void**>(&unknown)), kS_OK);
    EXPECT_EQ(unknown, static_cast<IUnknownObject*>(c.dispatch));
    IControlWindowObject* again = nullptr;
    ASSERT_EQ(c.ole->QueryInterface(kIID_IControlWindow, reinterpret_cast<void**>(&again)), kS_OK);
    EXPECT_EQ(again, c.window);
    EXPECT_EQ(again->Release(), 6u);  // five held by c, one by unknown
    EXPECT_EQ(unknown->Release(), 5u);
    EXPECT_EQ(c.window->Draw(nullptr, {0, 0, 10, 10}), kE_POINTER);
    EXPECT_EQ(c.window->GetContextMenu(nullptr), kE_POINTER);

    // MenuMode FALSE: no menu.
    c.Put("MenuMode", Variant::Bool(false));
    std::vector<MenuItemInfo> items{{1, "stale", true}};
    EXPECT_EQ(c.window->GetContextMenu(&items), kS_FALSE);
    EXPECT_TRUE(items.empty());

    // Without a site the control's dialogs are cancelled and its messages dropped.
    EXPECT_EQ(c.window->MenuCommand(resources::kCmdNormalize), kS_OK);
    EXPECT_EQ(c.Get("DetectionResultCode"), Variant::Short(0)) << "nothing was loaded";
    EXPECT_EQ(c.Release(), 0u);
}

TEST_F(ModuleHost, AutomaticRunOfAPhotoThatCannotLoadShowsTheLoadMessageOnce) {
    HostedControl c = Create();
    ASSERT_NE(c.window, nullptr);
    HostSite site;
    c.ole->SetClientSite(&site);
    const std::string missing = (scratch_ / "missing.jpg").string();
    ASSERT_EQ(c.bag->Load({{"InputImageURL", missing}}), kS_OK);
    ASSERT_EQ(c.window->CreateControlWindow(), kS_OK);
    ASSERT_EQ(site.messages.size(), 1u);
    EXPECT_EQ(site.messages[0], missing + ": 이미지를 불러올 수 없습니다.");
    EXPECT_EQ(c.Get("DetectionResultCode"), Variant::Short(-1001));
    c.ole->SetClientSite(nullptr);
    EXPECT_EQ(c.Release(), 0u);
}

TEST(ModuleExports, OnlyTheEntryPointsAreExported) {
    const fs::path out = fs::temp_directory_path() / ("kestrova-nm-" + std::to_string(getpid()));
    const std::string command =
        std::string("nm -D --defined-only ") + kModulePath + " > " + out.string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        fs::remove(out);
        GTEST_SKIP() << "nm is not available";
    }
    std::ifstream in(out);
    std::vector<std::string> names;
    std::string address, kind, name;
    while (in >> address >> kind >> name)
        names.push_back(name);
    fs::remove(out);
    std::sort(names.begin(), names.end());
    // The four entry points, and the text of the last registration failure for kestrova regsvr.
    EXPECT_EQ(names,
              (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                        "DllUnregisterServer", "KestrovaRegistrationError"}));
}

}  // namespace
}  // namespace kestrova
