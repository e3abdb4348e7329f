// The control's window under the offscreen platform: what it draws in each display state, and
// that its Korean texts draw real glyphs.
#include <gtest/gtest.h>

#include <QPainter>

#include "control/CActiveKestrovaCtrl.h"
#include "hosts/qt/ControlWidget.h"
#include "hosts/qt/QtCanvas.h"
#include "tests/qt/QtTestSupport.h"

namespace kestrova {
namespace {

using test::App;
using test::Rgb;

// Widgets are rendered into images and single pixels are checked, so drawing is tested without a
// screen. The tests change the control's members directly and call Render again, and the next
// image must show the new state. App() comes first in the drawing tests because Qt needs its
// application object before widgets or fonts are used. The last part turns Windows-style filter
// strings into Qt name filters and draws nothing.
TEST(ControlWidgetRender, NothingLoadedDrawsBackColourAndFourTextLines) {
    App();
    CActiveKestrovaCtrl control;
    qt::ControlWidget widget(control);
    widget.resize(240, 320);
    QImage img = widget.Render();
    EXPECT_EQ(img.pixelColor(200, 300), QColor(255, 255, 255))
        << "have " << Rgb(img.pixelColor(200, 300));
    for (int y : {30, 50, 70, 90})
        EXPECT_GT(test::InkPixels(img, QRect(28, y, 80, 12), Qt::white), 20) << "line at " << y;
    control.m_backColor = 0x00FF8000;  // OLE_COLOR: blue 255, green 128, red 0
    img = widget.Render();
    EXPECT_EQ(img.pixelColor(200, 300), QColor(0, 128, 255))
        << "have " << Rgb(img.pixelColor(200, 300));
    // With the high bit set, the low bits are a system colour index instead of blue, green and
    // red. Read as a plain colour, this value would give red 15 and not the grey expected below.
    control.m_backColor = 0x8000000F;  // the system's button face
    img = widget.Render();
    EXPECT_EQ(img.pixelColor(200, 300), QColor(240, 240, 240));
}

TEST(ControlWidgetRender, HangulDrawsDistinctGlyphsNotBoxes) {
    App();
    // Missing glyphs draw the same box for every character; real glyphs differ.
    auto render = [](const std::string& text, const FontSpec& font) {
        QImage img(200, 40, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        qt::QtCanvas canvas(p);
        canvas.StyledText({2, 2}, text, font, MakeColour(0, 0, 0));
        return img;
    };
    for (const FontSpec& font : {FontSpec{"굴림체", 12, 6, 700}, FontSpec{"굴림체", 18, 12, 500},
                                 FontSpec{"System", 16, 0, 700}}) {
        const QImage a = render("사진", font);
        const QImage b = render("등록", font);
        EXPECT_GT(test::InkPixels(a, a.rect(), Qt::white), 15) << font.face << " " << font.height;
        EXPECT_NE(a, b) << font.face << " " << font.height << ": Hangul drawn as boxes";
    }
}

TEST(ControlWidgetRender, PhotoAndFacialImageFillTheWholeArea) {
    App();
    CActiveKestrovaCtrl control;
    qt::ControlWidget widget(control);
    widget.resize(240, 320);
    control.m_photo.Create(64, 48);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 48; ++y)
            control.m_photo.SetPixelColor(x, y,
                                          x < 32 ? MakeColour(255, 0, 0) : MakeColour(0, 0, 255));
    control.m_displayState = kDisplayPhoto;
    QImage img = widget.Render();
    EXPECT_EQ(img.pixelColor(1, 1), QColor(255, 0, 0));
    // The 64 columns are stretched over 240, so x 238 falls on source column 63 (238 * 64 / 240),
    // in the blue half.
    EXPECT_EQ(img.pixelColor(238, 318), QColor(0, 0, 255));

    // The facial image: its top row (kit row 159) green, the rest grey.
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 160; ++y)
            control.m_facialImage.SetPixelColor(
                x, y, y == 159 ? MakeColour(0, 255, 0) : MakeColour(90, 90, 90));
    for (int state : {kDisplayAutomatic, kDisplayManual}) {
        control.m_displayState = state;
        img = widget.Render();
        EXPECT_EQ(img.pixelColor(120, 0), QColor(0, 255, 0)) << "state " << state;
        // The 120 x 160 image is drawn at twice its size, so kit row 159 fills window rows 0 and
        // 1, and row 2 already belongs to the grey row 158.
        EXPECT_EQ(img.pixelColor(120, 1), QColor(0, 255, 0)) << "stretched twice, state " << state;
        EXPECT_EQ(img.pixelColor(120, 2), QColor(90, 90, 90)) << "state " << state;
    }
}

struct FilterCase {
    std::string filter;
    QStringList qt;
};
class NameFilters : public testing::TestWithParam<FilterCase> {};
// A pattern with letters is followed by its upper-case form, while *.* has none and stays single.
// Tabs before a label are dropped, and a label without a pattern ("Broken|") yields no filter.
TEST_P(NameFilters, BecomeQtFiltersWithUpperCaseVariants) {
    EXPECT_EQ(qt::ToQtNameFilters(GetParam().filter), GetParam().qt);
}
INSTANTIATE_TEST_SUITE_P(
    Lists, NameFilters,
    testing::Values(
        FilterCase{"Image Files(*.bmp;*.jpg;*.gif;*.tif;*.pcx)|*.bmp;*.jpg;*.gif;*.tif;*.pcx|"
                   "\t\tImage Files(*.*)|*.*|",
                   {"Image Files (*.bmp *.BMP *.jpg *.JPG *.gif *.GIF *.tif *.TIF *.pcx *.PCX)",
                    "Image Files (*.*)"}},
        FilterCase{"All Files(*.*)|*.*|", {"All Files (*.*)"}}, FilterCase{"", {}},
        FilterCase{"Broken|", {}}));

}  // namespace
}  // namespace kestrova
