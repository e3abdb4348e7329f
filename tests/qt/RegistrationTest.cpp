// A registration by hand through the control's window: load from the menu, normalize by hand in
// the dialog, save the facial JPEG, and find it marked as normalized when loaded again.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "hosts/qt/ControlWidget.h"
#include "hosts/qt/DialogViews.h"
#include "hosts/qt/MainWindow.h"
#include "hosts/qt/ManualDialogView.h"
#include "hosts/qt/QtMessages.h"
#include "resources/ui/UiResources.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/TestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova {
namespace {

using Dlg = CManualNormalizationDlg;

// The steps build on each other: the chosen photo gives the dialog its picture, the dialog gives
// the facial image that is saved, and a second control reads that saved file back. ASSERT marks
// the steps the later ones cannot do without.
TEST(Registration, ByHandFromMenuToSavedFacialJpeg) {
    test::App();
    ASSERT_TRUE(ModuleStartup());
    test::ScratchDir scratch;
    const std::string photoPath = (scratch / "photo.jpg").string();
    {
        KitImage photo;
        photo.Create(360, 480);
        // A smooth gradient that holds no face, so the load ends in kDetectionNoFace and the eyes
        // have to be placed by hand. The largest values still fit a byte: x = 359 gives red 150 +
        // 59 = 209, and y = 479 gives blue 239.
        for (int x = 0; x < 360; ++x)
            for (int y = 0; y < 480; ++y)
                photo.SetPixelColor(x, y, MakeColour(uint8_t(150 + x / 6), 180, uint8_t(y / 2)));
        ASSERT_TRUE(photo.Save(photoPath));
    }
    std::vector<std::string> messages;
    // The hook writes into the local messages, so it must be taken off before that vector goes out
    // of scope.
    qt::SetMessageHook(
        [&](const QString& t, const QString&) { messages.push_back(t.toStdString()); });

    CActiveKestrovaCtrl control;
    qt::ControlWidget widget(control);
    widget.resize(240, 320);
    // Answers for the user in the file dialog, so that the load command gets a path without
    // waiting for input.
    widget.site().SetFileChooser([&](const QStringList&) { return photoPath; });
    control.OnMenuCommand(resources::kCmdLoad);
    ASSERT_EQ(control.m_displayState, kDisplayPhoto);
    EXPECT_EQ(control.m_detectionResultCode, kDetectionNoFace);

    // Queued before the command below, because that command returns only once the dialog has
    // closed. The timer fires inside the dialog's own event loop.
    test::WhenModal([](QWidget* w) {
        auto* view = dynamic_cast<qt::ManualDialogView*>(w);
        // The cast also gives null when no modal window is up, so this catches a missing dialog as
        // well as a wrong one.
        ASSERT_NE(view, nullptr);
        const Rect a = view->model().PictureArea();
        // The two eyes lie level at two and three fifths of the picture's width: in an area 200
        // wide, at 80 and 120 from its left edge.
        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(a.left + a.Width() * 2 / 5, a.top + 150));
        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(a.left + a.Width() * 3 / 5, a.top + 150));
        QTest::mouseClick(view->button(Dlg::kSave), Qt::LeftButton);
    });
    control.OnMenuCommand(resources::kCmdManualNormalize);
    ASSERT_EQ(control.m_displayState, kDisplayManual);
    EXPECT_TRUE(control.m_ownStore->filled);

    control.m_outputImageURL = (scratch / "facial.jpg").string();
    ASSERT_TRUE(control.ImageSaveURL());
    std::ifstream saved(control.m_outputImageURL, std::ios::binary);
    ASSERT_TRUE(saved.good()) << "no file at " << control.m_outputImageURL;
    // get() returns an int, so the byte 0xFF stays distinct from the -1 of an empty file. FF D8 is
    // how a JPEG starts.
    EXPECT_EQ(saved.get(), 0xFF);
    EXPECT_EQ(saved.get(), 0xD8);

    // A new control has none of the first one's members, so its answer about normalization has to
    // come from the saved file.
    CActiveKestrovaCtrl again;
    again.m_silentMode = true;
    again.m_inputImageURL = control.m_outputImageURL;
    ASSERT_TRUE(again.ImageLoadURL());
    EXPECT_EQ(again.IsNormalizedImage(), 1);
    EXPECT_EQ(again.m_photo.Width(), 120);
    EXPECT_EQ(again.m_photo.Height(), 160);
    // messages.front() in the next statement is evaluated only when the expectation fails, so an
    // empty vector is never asked for its first element.
    qt::SetMessageHook({});
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// The window's save command delivers only a facial image made from the photo loaded: on a new
// control it says why it saved nothing; once the loaded facial JPEG is taken over, it saves.
TEST(MainWindowSave, SavesOnlyAFacialImageOfTheLoadedPhoto) {
    test::App();
    ASSERT_TRUE(ModuleStartup());
    test::ScratchDir scratch;
    std::vector<std::pair<std::string, std::string>> messages;
    qt::SetMessageHook([&](const QString& t, const QString& c) {
        messages.emplace_back(t.toStdString(), c.toStdString());
    });
    CActiveKestrovaCtrl control;
    qt::MainWindow window(control);
    QAction* save = nullptr;
    // The action is looked up by its visible label. If the label changes, save stays null and the
    // test stops before triggering it.
    for (QAction* a : window.menuBar()->findChildren<QAction*>())
        if (a->text() == "저장 (ImageSaveURL)") save = a;
    ASSERT_NE(save, nullptr);
    const auto out = scratch / "facial.jpg";
    // Set before the first save, so that the refusal cannot come from a missing destination.
    control.m_outputImageURL = out.string();

    save->trigger();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first,
              "저장할 얼굴이미지가 없습니다. 사진을 불러와 정규화하여 주시기 바랍니다.");
    EXPECT_EQ(messages[0].second, "Kestrova");
    EXPECT_FALSE(std::filesystem::exists(out));

    const std::string face = (scratch / "face.jpg").string();
    {
        KitImage image;
        ASSERT_TRUE(image.Create(120, 160));
        ASSERT_TRUE(image.Save(face));
        const uint8_t mark[] = {0x62, 0x1F};
        // The mark goes into the file that Save has just written; saving the image again
        // afterwards would write the file anew.
        ASSERT_TRUE(WriteFacialInfo(face, mark));
    }
    control.m_inputImageURL = face;
    ASSERT_TRUE(control.ImageLoadURL());
    ASSERT_TRUE(control.MakeFacialImage());
    // Drops the refusal of the first save, so the check below sees only what the second one says.
    messages.clear();
    save->trigger();
    qt::SetMessageHook({});
    EXPECT_TRUE(messages.empty()) << messages.front().first;
    EXPECT_TRUE(std::filesystem::exists(out));
}

// AboutBox() blocks while the box is open, so the queued function reads the texts and closes the
// box, and the expectations follow afterwards on copies.
TEST(AboutBox, ShowsCaptionTextAndClosesWithOk) {
    test::App();
    CActiveKestrovaCtrl control;
    qt::ControlWidget widget(control);
    QString caption, version;
    bool hasText = false;
    test::WhenModal([&](QWidget* w) {
        auto* view = dynamic_cast<qt::AboutView*>(w);
        ASSERT_NE(view, nullptr);
        caption = view->windowTitle();
        for (QLabel* l : view->findChildren<QLabel*>()) {
            // The labels come in no promised order; the |= keeps a match once found, whatever the
            // later labels say.
            hasText |= l->text() == "ActiveKestrova Control, Version 1.0";
            if (l->objectName() == "programVersion") version = l->text();
        }
        // This click ends the modal loop and lets AboutBox() return.
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
    });
    control.AboutBox();
    EXPECT_EQ(caption, "About ActiveKestrova Control");
    EXPECT_TRUE(hasText);
    // The control's interface version above, the program's version (as --version says) below.
    EXPECT_TRUE(QRegularExpression("^Kestrova \\d+\\.\\d+\\.\\d+$").match(version).hasMatch())
        << version.toStdString();
}

}  // namespace
}  // namespace kestrova
