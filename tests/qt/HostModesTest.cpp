// kestrova-gui's window, menu and dialogs in both of its modes: with the control linked into the
// program, and with the control created from the registered module (--module), which the host
// reaches only through the control's interfaces. Every test runs in both.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <filesystem>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "control/Registry.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "hosts/qt/ControlWidget.h"
#include "hosts/qt/DialogViews.h"
#include "hosts/qt/HostedControl.h"
#include "hosts/qt/MainWindow.h"
#include "hosts/qt/ManualDialogView.h"
#include "hosts/qt/QtMessages.h"
#include "resources/ui/UiResources.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Dlg = CManualNormalizationDlg;
using test::Rgb;

// The same window, menu and dialog tests run against a control linked into the program and one
// created from the shared library. The fixture hides the difference behind hosted_: SetUp builds
// one kind or the other, and the tests set and read properties through it by name. Messages are
// collected in messages_ instead of being shown. Widgets are locals of the test body, so they are
// gone before TearDown releases the control and unloads the module. A separate test at the end
// covers a module that cannot be created.
const char kModulePath[] = KESTROVA_BINARY_DIR "/lib/libactivekestrova.so";

enum class Mode { kLinked, kModule };

class HostModes : public testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        test::App();
        ASSERT_TRUE(ModuleStartup());
        qt::SetMessageHook([this](const QString& t, const QString& c) {
            messages_.push_back(c.toStdString() + ": " + t.toStdString());
        });
        // The linked mode ends here, since the module file and the registry are needed for the
        // other mode alone.
        if (GetParam() == Mode::kLinked) {
            hosted_ = std::make_unique<qt::LinkedControl>(linked_);
            return;
        }
        ASSERT_TRUE(fs::exists(kModulePath)) << kModulePath << " was not built";
        // The registry is a file in the test's scratch directory, so registering the module leaves
        // the user's own registration untouched.
        const fs::path registry = scratch_ / "registry.ini";
        std::string error;
        ASSERT_EQ(RegisterServer(kModulePath, registry, &error), kS_OK) << error;
        hosted_ = qt::ModuleControl::Create({}, &error, registry);
        ASSERT_NE(hosted_, nullptr) << error;
    }
    void TearDown() override {
        // The control has to go first: the module counts as unused once its objects are released,
        // and the call below expects exactly one to be unloaded. The message hook is removed next
        // because it points to this fixture.
        hosted_.reset();
        qt::SetMessageHook({});
        if (GetParam() == Mode::kModule) {
            EXPECT_EQ(FreeUnusedModules(), 1);
        }
    }

    void Put(const char* name, const Variant& value) {
        std::string error;
        // A failed ASSERT leaves this helper and not the calling test, which would run on with the
        // property unset.
        ASSERT_TRUE(hosted_->Put(name, value, &error)) << name << ": " << error;
    }
    // A 360 x 480 photo: red rising to the right, blue rising upwards (kit rows count from the
    // bottom), green 180.
    std::string WritePhoto() {
        const std::string path = (scratch_ / "photo.jpg").string();
        KitImage photo;
        photo.Create(360, 480);
        for (int x = 0; x < 360; ++x)
            for (int y = 0; y < 480; ++y)
                photo.SetPixelColor(x, y, MakeColour(uint8_t(150 + x / 6), 180, uint8_t(y / 2)));
        // The largest values are red 150 + 359 / 6 = 209 and blue 479 / 2 = 239, so the casts to a
        // byte lose nothing.
        EXPECT_TRUE(photo.Save(path));
        return path;
    }
    // The photo loaded by the automatic run, silently (no face in it), then the messages on.
    void CreateWithPhoto(qt::ControlWidget& widget) {
        Put("InputImageURL", Variant::String(WritePhoto()));
        Put("SilentMode", Variant::Bool(true));
        // Creating the window starts the automatic run, so the photo's path and the silent mode
        // must be set before it. Silence matters because messages_ would otherwise start with the
        // run's own message, and tests check its content.
        widget.CreateControlWindow();
        Put("SilentMode", Variant::Bool(false));
        ASSERT_EQ(hosted_->Number("DetectionResultCode"), kDetectionNoPhoto);
    }
    // Looks one level deep, at the entries of the bar's own menus, and returns the first with this
    // exact text, or null if there is none.
    static QAction* FindAction(QMenuBar* bar, const QString& text) {
        for (QAction* menu : bar->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == text) return a;
        return nullptr;
    }

    test::ScratchDir scratch_;
    // Declared before hosted_, which refers to it in linked mode, so that it is destroyed after
    // it. It is constructed in module mode too but not used there.
    CActiveKestrovaCtrl linked_;
    std::unique_ptr<qt::HostedControl> hosted_;
    std::vector<std::string> messages_;
};

TEST_P(HostModes, WindowCreationLoadsThePhotoAndTheWindowDrawsIt) {
    qt::MainWindow window(*hosted_);
    qt::ControlWidget& widget = window.controlWidget();
    QImage img = widget.Render();
    EXPECT_EQ(img.pixelColor(200, 300), QColor(255, 255, 255)) << Rgb(img.pixelColor(200, 300));
    EXPECT_GT(test::InkPixels(img, QRect(28, 50, 80, 12), Qt::white), 20) << "the text lines";

    CreateWithPhoto(widget);
    img = widget.Render();
    // Stretched over the whole area: the photo's top-left and bottom-right colours.
    EXPECT_TRUE(test::Near(img.pixelColor(1, 1), QColor(150, 180, 239), 6))
        << Rgb(img.pixelColor(1, 1));
    // At 1.5 photo pixels per window pixel, (238, 318) falls near column 357 and 477 rows below
    // the top. That gives red 150 + 59 = 209 and almost no blue. The tolerance of 6 leaves room
    // for JPEG loss.
    EXPECT_TRUE(test::Near(img.pixelColor(238, 318), QColor(209, 180, 0), 6))
        << Rgb(img.pixelColor(238, 318));
    window.ShowStatus();
    // The photo is shown but no facial image was made (DetectionResultCode -1001).
    EXPECT_EQ(window.statusText().toStdString(), "미검출");
    // The streamed text is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_P(HostModes, WindowCreationWithAPortraitMakesTheFacialImage) {
    KESTROVA_REQUIRE_SHARED_DATA();
    const fs::path portrait = test::SharedDataDir() / "idphotos/caltech/image_0171.jpg";
    ASSERT_TRUE(fs::exists(portrait)) << portrait;
    qt::ControlWidget widget(*hosted_);
    widget.resize(240, 320);
    Put("InputImageURL", Variant::String(portrait.string()));
    // Magenta serves as a marker: the count below must reach 240 * 320 = 76800, so one pixel of
    // background showing through would fail it. Its value is the same in either byte order.
    Put("BackColor", Variant::Colour(0xFF00FF));
    Put("SilentMode", Variant::Bool(true));
    widget.CreateControlWindow();
    EXPECT_EQ(hosted_->Number("DetectionResultCode"), kDetectionOk);
    const QImage img = widget.Render();
    EXPECT_EQ(test::InkPixels(img, img.rect(), QColor(255, 0, 255)), 240 * 320)
        << "the facial image covers the whole area";
    // Skin between the eyes, darker pupils on row 80 (drawn at twice the size).
    EXPECT_LT(img.pixelColor(88, 160).lightness(), img.pixelColor(120, 200).lightness() + 40);
}

TEST_P(HostModes, DoubleClickRunsTheManualDialogAcrossTheBoundaryAndFiresDblClick) {
    qt::ControlWidget widget(*hosted_);
    widget.resize(240, 320);
    widget.show();
    CreateWithPhoto(widget);
    int fired = 0;
    const uint32_t cookie = hosted_->ConnectDblClick([&] { ++fired; });
    bool shown = false;
    // The handler must be waiting before the double click, which does not return until the manual
    // dialog has closed.
    test::WhenModal([&](QWidget* w) {
        auto* view = dynamic_cast<qt::ManualDialogView*>(w);
        ASSERT_NE(view, nullptr);
        shown = true;
        // Both pupils, then Save: the model's code (and the engine it drives) is the control's.
        const Rect a = view->model().PictureArea();
        // The clicks are given relative to the picture's area: two fifths and three fifths across,
        // at the same height, so the two eyes are level. The second one moves the dialog on to its
        // facial phase.
        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(a.left + a.Width() * 2 / 5, a.top + 150));
        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(a.left + a.Width() * 3 / 5, a.top + 150));
        EXPECT_TRUE(view->model().FacialPhase());
        // Upside down: the photo's blue, which rises towards its top, now rises downwards.
        QTest::mouseClick(view->button(Dlg::kFlip), Qt::LeftButton);
        QTest::mouseClick(view->button(Dlg::kSave), Qt::LeftButton);
    });
    QTest::mouseDClick(&widget, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(shown);
    EXPECT_EQ(fired, 1);
    // The hand-made facial image shows the photo's colours (red 150 to 209, green 180, before
    // the facial image's brightness correction).
    const QImage img = widget.Render();
    const QColor centre = img.pixelColor(120, 160);
    EXPECT_TRUE(centre.red() >= 140 && centre.red() <= 215 && centre.green() >= 140 &&
                centre.green() <= 200)
        << Rgb(centre);
    // Unflipped, the photo is bluer towards the top. After the flip the lower sample must exceed
    // the upper one by more than 20, a margin that an even or merely noisy image would not reach.
    EXPECT_LT(img.pixelColor(120, 60).blue() + 20, img.pixelColor(120, 260).blue())
        << "not flipped: " << Rgb(img.pixelColor(120, 60)) << " above "
        << Rgb(img.pixelColor(120, 260));
    EXPECT_EQ(hosted_->Number("DetectionResultCode"), kDetectionNoPhoto)
        << "a facial image made by hand leaves the detection code";

    // Silent: no dialog, the event still fires.
    Put("SilentMode", Variant::Bool(true));
    QTest::mouseDClick(&widget, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(fired, 2);
    // The cookie from ConnectDblClick identifies the handler to remove; the count staying at 2
    // after another double click shows that it is gone.
    hosted_->DisconnectDblClick(cookie);
    QTest::mouseDClick(&widget, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(fired, 2);
}

TEST_P(HostModes, ContextMenuShowsTheControlsItemsAndRunsTheChosenOne) {
    qt::ControlWidget widget(*hosted_);
    widget.resize(240, 320);
    widget.show();
    widget.CreateControlWindow();
    QStringList items;
    auto choose = [&](const QString& text) {
        // The text is captured by value because the timer fires after choose has returned, when
        // its parameter may no longer exist. The list is captured by reference and outlives the
        // menu.
        QTimer::singleShot(0, [&items, text] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                items << a->text();
                // A disabled entry is listed but not chosen, so asking for one ends with the menu
                // being closed.
                if (a->text() == text && a->isEnabled()) chosen = a;
            }
            if (chosen) {
                // The entry is made active and confirmed with Return, so the command runs the way
                // it does for a user at the keyboard.
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                // Without this an unmatched text would leave the menu open and sendEvent waiting
                // for good.
                menu->close();
            }
        });
    };
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10),
                        widget.mapToGlobal(QPoint(10, 10)));
    choose("정규화");
    QApplication::sendEvent(&widget, &e);
    EXPECT_EQ(items,
              (QStringList{"불러오기", "정규화", "불러오기 && 정규화", "수동 정규화", "회전체크"}));
    ASSERT_EQ(messages_.size(), 1u) << "normalize with nothing loaded";
    EXPECT_EQ(messages_[0], "Kestrova: 먼저 이미지를 불러와주시기 바랍니다.");

    // Load through the site's file dialog.
    const std::string photo = WritePhoto();
    QStringList filters;
    widget.site().SetFileChooser([&](const QStringList& f) -> std::optional<std::string> {
        filters = f;
        return photo;
    });
    choose("불러오기");
    QApplication::sendEvent(&widget, &e);
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters[0].contains("*.jpg *.JPG")) << filters[0].toStdString();
    // The code differs from the kDetectionNoPhoto that the silent run at window creation leaves,
    // so it shows that the menu command did its own load and search.
    EXPECT_EQ(hosted_->Number("DetectionResultCode"), kDetectionNoFace);

    Put("MenuMode", Variant::Bool(false));
    items.clear();
    choose("");
    QApplication::sendEvent(&widget, &e);
    // With MenuMode off no menu opens to run the timer, so it is run here, where it finds no popup
    // and adds nothing.
    QApplication::processEvents();
    EXPECT_TRUE(items.isEmpty());
}

TEST_P(HostModes, PropertiesVerbOpensThePropertyPageViewAndOkWritesTheProperty) {
    qt::MainWindow window(*hosted_);
    window.controlWidget().CreateControlWindow();
    QAction* properties = FindAction(window.menuBar(), "속성...");
    ASSERT_NE(properties, nullptr);
    bool shown = false;
    test::WhenModal([&](QWidget* w) {
        auto* view = dynamic_cast<qt::PropertyPageView*>(w);
        ASSERT_NE(view, nullptr) << "no property page";
        shown = true;
        EXPECT_EQ(view->field(218)->text(), "8080");
        view->field(207)->clear();
        QTest::keyClicks(view->field(207), "lee");
        auto* box = view->findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        // A click on the real OK button writes the edit to the control before closing, which a
        // bare accept() on the view would not do.
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    properties->trigger();
    EXPECT_TRUE(shown);
    // The value is read back through the host's interface and not from linked_, which in module
    // mode is a different control.
    const auto id = hosted_->Get("LoginID");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->AsString(), "lee");
}

TEST_P(HostModes, AboutBoxAndColourDialogComeFromTheHost) {
    qt::MainWindow window(*hosted_);
    QAction* about = FindAction(window.menuBar(), "ActiveKestrova 정보...");
    ASSERT_NE(about, nullptr);
    QString caption;
    test::WhenModal([&](QWidget* w) {
        auto* view = dynamic_cast<qt::AboutView*>(w);
        ASSERT_NE(view, nullptr);
        caption = view->windowTitle();
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
    });
    about->trigger();
    EXPECT_EQ(caption, "About ActiveKestrova Control");

    // The colour dialog the site offers the control.
    test::WhenModal([](QWidget* w) {
        auto* dialog = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentColor(QColor(10, 20, 30));
        dialog->accept();
    });
    // The white passed in is the starting colour; the result must be the one picked in the dialog.
    EXPECT_EQ(window.controlWidget().site().ChooseColour(MakeColour(255, 255, 255)),
              std::optional<Colour>(MakeColour(10, 20, 30)));
    test::WhenModal([](QWidget* w) {
        if (w) w->close();
    });
    // Closing the dialog without accepting gives no colour at all, not the starting one, so a
    // caller can tell a cancel from a choice.
    EXPECT_EQ(window.controlWidget().site().ChooseColour(0), std::nullopt);
}

TEST(ModuleControl, WithoutARegisteredModuleTheHostIsToldWhy) {
    test::ScratchDir scratch;
    std::string error;
    EXPECT_EQ(qt::ModuleControl::Create({}, &error, scratch / "registry.ini"), nullptr);
    EXPECT_NE(error.find("ACTIVEKESTROVA.ActiveKestrovaCtrl.1 is not registered"),
              std::string::npos)
        << error;
    // Registering a library that does not exist succeeds, because the file is not opened at this
    // point. The failure comes from Create, whose message must name the file.
    ASSERT_EQ(RegisterServer((scratch / "gone.so").string(), scratch / "registry.ini", &error),
              kS_OK);
    EXPECT_EQ(qt::ModuleControl::Create({}, &error, scratch / "registry.ini"), nullptr);
    EXPECT_NE(error.find("gone.so"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Both, HostModes, testing::Values(Mode::kLinked, Mode::kModule),
                         [](const testing::TestParamInfo<Mode>& info) {
                             // The names replace the default index, so a failing test shows in its
                             // own name which mode broke.
                             return info.param == Mode::kLinked ? "Linked" : "Module";
                         });

}  // namespace
}  // namespace kestrova
