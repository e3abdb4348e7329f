// The operator's window as it opens: large enough for the facial image, smoothed rather than
// pixel-doubled, every menu command with a shortcut, and the property page in Korean.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

#include <QPainter>
#include <algorithm>
#include <filesystem>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "dialogs/PropertyPage.h"
#include "hosts/qt/ControlProperties.h"
#include "hosts/qt/DialogViews.h"
#include "hosts/qt/MainWindow.h"
#include "hosts/qt/QtCanvas.h"
#include "hosts/qt/QtMessages.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

TEST(OperatorWindow, OpensLargerThanTheMinimumAndEveryCommandHasAShortcut) {
    test::App();
    CActiveKestrovaCtrl control;
    qt::MainWindow window(control);
    window.show();
    // Lets the pending show and layout events run, so that the sizes read next are those of the
    // laid-out window.
    QCoreApplication::processEvents();
    // 360 x 480 is three times the 120 x 160 facial image; the minimum checked below is twice its
    // size.
    EXPECT_GE(window.controlWidget().width(), 360);
    EXPECT_GE(window.controlWidget().height(), 480);
    EXPECT_EQ(window.controlWidget().minimumSize(), QSize(240, 320));
    std::vector<QString> shortcuts;
    // Each entry of the menu bar is expected to own a menu, since its actions are read without a
    // null check. An entry added inside a menu fails here until it has a shortcut.
    for (QAction* menu : window.menuBar()->actions())
        for (QAction* a : menu->menu()->actions()) {
            if (a->isSeparator()) continue;
            EXPECT_FALSE(a->shortcut().isEmpty()) << a->text().toStdString();
            shortcuts.push_back(a->shortcut().toString());
        }
    // Keeps the test from passing on empty or nearly empty menus, where the loop would have little
    // to check.
    EXPECT_GE(shortcuts.size(), 10u);
    // Sorting puts equal shortcuts side by side, which is what adjacent_find needs to detect them.
    std::sort(shortcuts.begin(), shortcuts.end());
    EXPECT_EQ(std::adjacent_find(shortcuts.begin(), shortcuts.end()), shortcuts.end())
        << "two commands share a shortcut";
}

TEST(OperatorWindow, AnEnlargedFacialImageIsSmoothedOnScreenOnly) {
    test::App();
    // A 2 x 1 picture of black and white drawn 40 wide: plain, the middle is black or white;
    // smoothed, it passes through grey.
    const uint8_t pixels[] = {0, 0, 0, 255, 255, 255};
    // The row stride is 6 bytes: two pixels of three bytes, without padding.
    const ImageView picture{pixels, 2, 1, 6};
    auto middle = [&](bool smoothEnlarging) {
        QImage img(40, 4, QImage::Format_RGB32);
        QPainter p(&img);
        qt::QtCanvas canvas(p);
        canvas.SetSmoothEnlarging(smoothEnlarging);
        canvas.DrawImage(picture, {0, 0, 40, 4}, false);
        // The painter must finish before the image is read.
        p.end();
        // Column 18 is just left of the black and white border at column 20. Plain scaling gives
        // 18 * 2 / 40 = 0, the black pixel; a linear blend between the pixel centres at 10 and 30
        // would give about 108.
        return img.pixelColor(18, 2).red();
    };
    EXPECT_TRUE(middle(false) == 0 || middle(false) == 255) << middle(false);
    EXPECT_GT(middle(true), 20);
    EXPECT_LT(middle(true), 235);
}

TEST(OperatorWindow, ThePropertyPageSpeaksKorean) {
    test::App();
    CActiveKestrovaCtrl control;
    // The page reaches the control through this accessor and the view shows the page, so the three
    // are declared in that order and destroyed in reverse.
    DispatchPropertyAccess access(control);
    CActiveKestrovaPropPage page(access);
    qt::PropertyPageView view(page, nullptr);
    std::vector<std::string> buttons;
    for (QPushButton* b :
         view.findChildren<QDialogButtonBox*>().front()->findChildren<QPushButton*>())
        buttons.push_back(b->text().toStdString());
    // The order of a QDialogButtonBox's buttons depends on the platform's style, so the texts are
    // compared sorted.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"적용", "취소", "확인"}));
    EXPECT_EQ(view.findChild<QTabWidget*>()->tabText(0), "일반");
}

TEST(OperatorWindow, TheExplanationShowsTheChecksOfTheLastJudgement) {
    test::App();
    ASSERT_TRUE(ModuleStartup());
    CActiveKestrovaCtrl control;
    qt::MainWindow window(control);
    // Nothing judged yet: a message, no explanation.
    std::vector<std::string> messages;
    qt::SetMessageHook(
        [&](const QString& t, const QString&) { messages.push_back(t.toStdString()); });
    EXPECT_EQ(window.ShowExplanation(), nullptr);
    // The hook refers to the local messages vector, so it is removed before that goes out of scope
    // and before later code can report anything.
    qt::SetMessageHook({});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("판정된 얼굴이미지가 없습니다"), std::string::npos);

    const auto sample = test::SourceDir() / "samples/astronaut.png";
    // A missing sample skips only the second half; the check without a judgement has already run.
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "samples/astronaut.png is absent";
    control.m_silentMode = true;
    control.m_inputImageURL = sample.string();
    // The order matters: the photo is loaded, the facial image is made from it, and the assessment
    // judges that image. ShowExplanation then has a judgement to show.
    ASSERT_TRUE(control.ImageLoadURL());
    ASSERT_TRUE(control.MakeFacialImage());
    control.AssessFacialImage();  // as after a normalization: no dialog
    QDialog* explanation = window.ShowExplanation();
    ASSERT_NE(explanation, nullptr);
    // The labels are found by object name, so renaming them in the explanation dialog breaks this
    // test.
    const QLabel* picture = explanation->findChild<QLabel*>("checkRegions");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(360, 480));
    const QString text = explanation->findChild<QLabel*>("checkLines")->text();
    // The sample fails the crown and passes the others, as register's failed_checks says.
    EXPECT_TRUE(text.contains("정수리 (crown): 실패")) << text.toStdString();
    EXPECT_TRUE(text.contains("프레임 (framing): 통과")) << text.toStdString();
    EXPECT_EQ(control.m_determinationResultCode, kDeterminationCrown);
}

}  // namespace
}  // namespace kestrova
