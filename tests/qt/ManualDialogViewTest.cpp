// The manual normalization dialog as the operator uses it: real widgets under the offscreen
// platform, driven with QTest through the control's manual normalization flow.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMouseEvent>
#include <QTest>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Engine.h"
#include "hosts/qt/ControlWidget.h"
#include "hosts/qt/ManualDialogView.h"
#include "tests/qt/QtTestSupport.h"

namespace kestrova {
namespace {

using Dlg = CManualNormalizationDlg;
using test::App;
using test::Rgb;

QColor At(const QImage& img, int x, int y) {
    return img.pixelColor(x, y);
}
// The parameter is qualified because test::Rgb, the helper that prints a colour in failure
// messages, is also visible here under the short name.
QColor Of(const kestrova::Rgb& v) {
    return QColor(v.red, v.green, v.blue);
}

// A 400 x 520 portrait stand-in: light background, a darker face oval, two dark pupils.
KitImage Portrait() {
    KitImage img;
    img.Create(400, 520);
    for (int x = 0; x < 400; ++x) {
        for (int y = 0; y < 520; ++y) {
            const int fy = 519 - y;  // rows from the top
            Colour c = MakeColour(200, 220, 240);
            const double ex = (x - 200) / 110.0, ey = (fy - 240) / 150.0;
            if (ex * ex + ey * ey < 1) c = MakeColour(220, 170, 140);
            for (int px : {160, 240})
                if ((x - px) * (x - px) + (fy - 200) * (fy - 200) < 36) c = MakeColour(30, 20, 20);
            img.SetPixelColor(x, y, c);
        }
    }
    return img;
}

// Fixture for the modal flow. WhenModal is given a script first, then ManualDlg blocks while the
// script works the open dialog, and the checks on the control follow its return. widget_ is
// declared after control_, so it is destroyed before the control it was built on.
class ManualDialogView : public testing::Test {
  protected:
    // The application object has to exist before any widget, and the engine is started once for
    // the whole suite rather than per test.
    static void SetUpTestSuite() {
        App();
        ASSERT_TRUE(ModuleStartup()) << "engine did not start";
    }
    void SetUp() override {
        widget_ = std::make_unique<qt::ControlWidget>(control_);
        widget_->resize(240, 320);
        control_.m_photo = Portrait();
        control_.m_displayState = kDisplayPhoto;
        // A value other than success, so the tests can tell that neither a save nor a cancel in
        // the manual flow changes the detection code.
        control_.m_detectionResultCode = kDetectionNoFace;
        // Silent mode does not keep ManualDlg from opening its dialog; the scripts below depend on
        // that.
        control_.m_silentMode = true;
    }
    // Dialog position of a point given in photo pixels (photo phase).
    static QPoint PhotoPoint(Dlg& m, int x, int y) {
        // The photo is drawn scaled into the inner area, so 400 x 520 photo pixels are mapped by
        // its width and height. The division truncates, which costs at most a dialog pixel and
        // still lands on a pupil.
        const Rect inner = Dlg::Inner(m.PictureArea());
        return {m.PictureArea().left + x * inner.Width() / 400,
                m.PictureArea().top + y * inner.Height() / 520};
    }
    // Dialog position of facial-image pixel (c, r) in the facial phase.
    static QPoint FacialPoint(Dlg& m, int c, int r) {
        const Rect a = m.PictureArea();
        // Each facial pixel answers to 3 x 3 dialog pixels, and the 1 added aims at the middle
        // one: pixel (5, 5) is clicked at 16, 16 from the picture's corner.
        return {a.left + c * 3 + 1, a.top + r * 3 + 1};
    }
    // A horizontal drag with the left button held, one move per 3 pixels as a hand would make.
    static void Drag(QWidget* w, QPoint from, QPoint to) {
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        // Works only from left to right: with to.x() left of from.x() no move is sent. Three
        // dialog pixels are one facial pixel, so no column is jumped over.
        for (int x = from.x() + 3; x <= to.x(); x += 3) {
            const QPoint at(x, from.y());
            // A move event names no button of its own; the held left button goes in the buttons
            // state, which is how a drag differs from hovering.
            QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w, &move);
        }
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    }

    CActiveKestrovaCtrl control_;
    std::unique_ptr<qt::ControlWidget> widget_;
};

TEST_F(ManualDialogView, PupilsPickPaintFlipSaveReachTheControl) {
    control_.m_determinationResultScore = 999;  // no assessment gives this
    control_.m_determinationResultCode = 1;
    // An ASSERT inside the script leaves only the lambda, so this flag, set on its last line,
    // tells the test that the whole script ran.
    bool ran = false;
    QColor brush;
    test::WhenModal([&](QWidget* w) {
        auto* view = dynamic_cast<qt::ManualDialogView*>(w);
        ASSERT_NE(view, nullptr);
        Dlg& m = view->model();
        EXPECT_EQ(view->size(), QSize(680, 600));
        EXPECT_EQ(view->windowTitle(), "수동 정규화") << "not the program's name";

        view->Tick();
        EXPECT_EQ(At(view->surface(), 300, 12), QColor(100, 200, 250))
            << "banner, have " << Rgb(At(view->surface(), 300, 12));
        EXPECT_EQ(At(view->surface(), 14, 4), QColor(100, 150, 200));
        EXPECT_GT(test::InkPixels(view->surface(), QRect(16, 8, 380, 18), QColor(100, 200, 250)),
                  100)
            << "banner text without glyphs";

        QTest::mouseClick(view, Qt::LeftButton, {}, PhotoPoint(m, 240, 200));  // right pupil first
        QTest::mouseClick(view, Qt::LeftButton, {}, PhotoPoint(m, 160, 200));
        ASSERT_TRUE(m.FacialPhase());
        // The eyes are told apart by position, not by the order of the clicks: x 240 was clicked
        // first and is still the right one.
        EXPECT_LT(GetFaceResult(0).leftEye.x, GetFaceResult(0).rightEye.x);
        EXPECT_TRUE(view->button(Dlg::kSave)->isVisible());
        // The brush size has no use before a colour is picked, so the box stays hidden until the
        // click on the picture further down.
        EXPECT_FALSE(view->brushSizeBox()->isVisible());

        view->Tick();
        // Held by reference: the stroke and the flip below change this same plane, and the later
        // checks read the new pixels through it.
        const ColourPlane& result = GetFaceResult(0).colourFacial;
        const Rect inner = Dlg::Inner(m.PictureArea());
        for (auto [c, r] : {std::pair{60, 80}, std::pair{10, 150}, std::pair{110, 5}}) {
            // Takes the centre of the stretched pixel, where rounding at its edges cannot reach:
            // column 60 is read at 60.5/120 of the inner width.
            const int x = inner.left + (c * inner.Width() + inner.Width() / 2) / 120;
            const int y = inner.top + (r * inner.Height() + inner.Height() / 2) / 160;
            EXPECT_EQ(At(view->surface(), x, y), Of(result(c, r)))
                << "stretched facial image at " << c << "," << r;
        }

        // With no brush colour yet, the first click picks one instead of painting. Pixel (5, 5) is
        // background, so a stroke over the face will stand out.
        QTest::mouseClick(view, Qt::LeftButton, {}, FacialPoint(m, 5, 5));
        brush = Of(result(5, 5));
        const Rect swatch = Dlg::Inner(m.ControlRect(Dlg::kSwatch));
        EXPECT_EQ(At(view->surface(), swatch.left + 5, swatch.top + 5), brush);
        ASSERT_TRUE(view->brushSizeBox()->isVisible());

        view->brushSizeBox()->setCurrentIndex(2);
        // Setting the index from code does not emit activated, which Qt keeps for the user's
        // choice, so the signal is sent by hand.
        emit view->brushSizeBox()->activated(2);  // the operator chose "4x4"
        EXPECT_EQ(m.BrushSize(), 4);
        Drag(view, FacialPoint(m, 50, 60), FacialPoint(m, 56, 60));
        // The brush paints to the right and down from the pixel under the pointer: moving from
        // column 50 to 56 with size 4 fills columns 50 to 59 and rows 60 to 63.
        for (int c = 50; c < 60; ++c)
            for (int r = 60; r < 64; ++r)
                ASSERT_EQ(Of(result(c, r)), brush) << c << "," << r;

        QTest::mouseClick(view->button(Dlg::kFlip), Qt::LeftButton);
        // The flip turns the image upside down, so row r moves to 159 - r: the stroke's rows 60 to
        // 63 become 99 to 96, and row 61 is found at 98.
        EXPECT_EQ(Of(result(52, 159 - 61)), brush);
        QTest::mouseClick(view->button(Dlg::kSave), Qt::LeftButton);
        ran = true;
    });
    EXPECT_TRUE(control_.ManualDlg());
    ASSERT_TRUE(ran);
    EXPECT_EQ(control_.m_displayState, kDisplayManual);
    EXPECT_TRUE(control_.m_ownStore->filled);
    EXPECT_EQ(control_.m_detectionResultCode, kDetectionNoFace);
    EXPECT_NE(control_.m_determinationResultScore, 999) << "the saved image was not assessed";
    EXPECT_NE(control_.m_determinationResultCode, 1);
    EXPECT_LE(control_.m_determinationResultCode, 0);
    // The assessment corrects the brightness of the whole image, so the stroke now shows as the
    // corrected background colour: the same as the picked background pixel, unlike the face.
    // Kit rows count from the bottom: facial row 98 (the stroke, flipped) is kit row 61.
    auto pixel = [&](int x, int kitRow) {
        const RgbQuad q = control_.m_facialImage.GetPixelColor(x, kitRow);
        return QColor(q.red, q.green, q.blue);
    };
    EXPECT_EQ(pixel(52, 61), pixel(5, 5));
    // Column 45 is on the same row but left of the stroke, which begins at column 50, so it still
    // shows the face.
    EXPECT_NE(pixel(45, 61), pixel(5, 5));
    const QImage shown = widget_->Render();
    // The 240 x 320 widget shows each of the 120 x 160 facial pixels as 2 x 2; this reads the
    // lower right one of the four, at (105, 197).
    EXPECT_EQ(shown.pixelColor(52 * 2 + 1, 98 * 2 + 1), pixel(52, 61));
}

// Both pupils are picked before the cancel, so the dialog has already made a facial image and
// there is something to undo.
TEST_F(ManualDialogView, CancelPutsTheControlBack) {
    const KitImage before = control_.m_photo;
    control_.m_determinationResultCode = kDeterminationCrown;
    test::WhenModal([&](QWidget* w) {
        auto* view = dynamic_cast<qt::ManualDialogView*>(w);
        ASSERT_NE(view, nullptr);
        Dlg& m = view->model();
        QTest::mouseClick(view, Qt::LeftButton, {}, PhotoPoint(m, 160, 200));
        QTest::mouseClick(view, Qt::LeftButton, {}, PhotoPoint(m, 240, 200));
        QTest::mouseClick(view->button(Dlg::kCancel), Qt::LeftButton);
    });
    EXPECT_FALSE(control_.ManualDlg());
    EXPECT_EQ(control_.m_displayState, kDisplayPhoto);
    EXPECT_EQ(control_.m_detectionResultCode, kDetectionNoFace);
    EXPECT_EQ(control_.m_determinationResultCode, kDeterminationCrown);
    EXPECT_EQ(control_.m_photo.Width(), before.Width());
    // Kit row 300 is row 219 from the top, a point within the face oval.
    EXPECT_EQ(control_.m_photo.GetPixelColor(200, 300), before.GetPixelColor(200, 300));
    EXPECT_FALSE(control_.m_ownStore->filled);
}

TEST_F(ManualDialogView, ResetRunsTheDialogAgainAndEscapeCancels) {
    int runs = 0;
    // A std::function rather than a plain lambda variable, because the script has to name itself
    // to be queued again for the second dialog.
    std::function<void(QWidget*)> script = [&](QWidget* w) {
        auto* view = dynamic_cast<qt::ManualDialogView*>(w);
        ASSERT_NE(view, nullptr);
        ++runs;
        Dlg& m = view->model();
        EXPECT_TRUE(m.PupilPhase()) << "run " << runs;
        EXPECT_EQ(view->brushSizeBox()->currentIndex(), 1);
        if (runs == 1) {
            QTest::mouseClick(view, Qt::LeftButton, {}, PhotoPoint(m, 160, 200));
            QTest::mouseClick(view, Qt::LeftButton, {}, PhotoPoint(m, 240, 200));
            QTest::mouseClick(view->button(Dlg::kReset), Qt::LeftButton);
            // Reset reopens the dialog within the same ManualDlg call. Without a script waiting
            // for it, nothing would close the second dialog and the call would not return.
            test::WhenModal(script);
        } else {
            QTest::keyClick(view, Qt::Key_Return);  // no key of its own: still open
            EXPECT_TRUE(view->isVisible());
            QTest::keyClick(view, Qt::Key_Escape);
        }
    };
    test::WhenModal(script);
    EXPECT_FALSE(control_.ManualDlg());
    EXPECT_EQ(runs, 2);
}

TEST_F(ManualDialogView, CursorFollowsPickAndBrush) {
    test::WhenModal([&](QWidget* w) {
        auto* view = dynamic_cast<qt::ManualDialogView*>(w);
        ASSERT_NE(view, nullptr);
        Dlg& m = view->model();
        EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(view, Qt::LeftButton, {}, PhotoPoint(m, 160, 200));
        QTest::mouseClick(view, Qt::LeftButton, {}, PhotoPoint(m, 240, 200));
        QTest::mouseMove(view, FacialPoint(m, 20, 20));
        EXPECT_EQ(view->cursor().shape(), Qt::BitmapCursor);
        EXPECT_EQ(view->cursor().hotSpot(), QPoint(7, 7));
        // A point in the bottom left corner of the 680 x 600 dialog, off the picture, where the
        // ordinary arrow has to come back.
        QTest::mouseMove(view, QPoint(5, 590));
        EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(view->button(Dlg::kCancel), Qt::LeftButton);
    });
    control_.ManualDlg();
}

}  // namespace
}  // namespace kestrova
