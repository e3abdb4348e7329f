// Drawing on QPainter. Pixel-exact shapes (rectangles, frames) are filled rectangles with
// antialiasing off, as the original drawing interface makes them.
#include "hosts/qt/QtCanvas.h"

#include <QtWidgets/qdrawutil.h>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPalette>
#include <QPolygon>
#include <algorithm>
#include <map>
#include <tuple>

namespace kestrova::qt {

namespace {

// The comparison is exact and case-sensitive; any other spelling gets the general font list.
bool IsKoreanMonospacedFace(const std::string& face) {
    return face == "굴림체" || face == "GulimChe" || face == "굴림" || face == "Gulim";
}

}  // namespace

QColor ToQColor(Colour c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

// The key holds every part of the spec that shapes the font, so equal specs share one entry.
// Entries stay until the program ends.
QFont FontFor(const FontSpec& spec) {
    // Fonts are looked up often (every button paint); metrics are measured once per font.
    using Key = std::tuple<std::string, int, int, int>;
    static std::map<Key, QFont> cache;
    const Key key{spec.face, spec.height, spec.width, spec.weight};
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    QFont font;
    if (IsKoreanMonospacedFace(spec.face))
        font.setFamilies({"NanumGothicCoding", "Noto Sans Mono CJK KR", "Noto Sans CJK KR"});
    else
        font.setFamilies({"DejaVu Sans", "Noto Sans CJK KR", "NanumGothic"});
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    // Weights outside 100 to 900 are pulled to the nearer end, so a weight of 0 gives 100.
    font.setWeight(QFont::Weight(std::clamp(spec.weight, 100, 900)));
    // "MS Sans Serif" is a narrow face: the condensed cut keeps template labels inside their
    // fields' spacing.
    if (spec.face == "MS Sans Serif") font.setStretch(QFont::SemiCondensed);
    const int height = std::max(spec.height, 1);
    font.setPixelSize(height);
    const QFontMetrics fm(font);
    // The requested height is for the whole line, while the pixel size sets the em, so a font that
    // comes out taller is scaled down in proportion. With 16 requested and 19 measured, the size
    // becomes 256 / 19 = 13. It never falls below 1.
    if (fm.height() > height) font.setPixelSize(std::max(1, height * height / fm.height()));
    // A width of 0 keeps the font's own proportions. Otherwise the average character is stretched
    // to the wanted width: 6 wanted and 8 measured gives 75 percent. The limits are 50 and 200
    // percent.
    if (spec.width > 0) {
        const int avg = QFontMetrics(font).averageCharWidth();
        if (avg > 0) font.setStretch(std::clamp(spec.width * 100 / avg, 50, 200));
    }
    cache.emplace(key, font);
    return font;
}

void QtCanvas::FillRect(const Rect& r, Colour c) {
    // Right and bottom are exclusive, so equal edges mean an empty rectangle. Empty and inverted
    // rectangles draw nothing.
    if (r.Width() <= 0 || r.Height() <= 0) return;
    painter_.fillRect(QRect(r.left, r.top, r.Width(), r.Height()), ToQColor(c));
}

// The frame lies inside the rectangle. Top and bottom take the full width and the sides fill the
// rows between, so in a large enough frame no pixel is painted twice. For {0, 0, 10, 8} and pen 2,
// the bars cover rows 0-1 and 6-7 and the sides rows 2-5.
void QtCanvas::FrameRect(const Rect& r, Colour c, int pen) {
    if (pen <= 0) return;
    FillRect({r.left, r.top, r.right, r.top + pen}, c);
    FillRect({r.left, r.bottom - pen, r.right, r.bottom}, c);
    FillRect({r.left, r.top + pen, r.left + pen, r.bottom - pen}, c);
    FillRect({r.right - pen, r.top + pen, r.right, r.bottom - pen}, c);
}

void QtCanvas::Line(Point from, Point to, Colour c, int penWidth) {
    // The painter is shared by later drawing calls, so its pen and hints are put back afterwards.
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setPen(QPen(ToQColor(c), penWidth));
    painter_.drawLine(from.x, from.y, to.x, to.y);
    painter_.restore();
}

void QtCanvas::Polygon(const std::vector<Point>& points, Colour c, int penWidth) {
    QPolygon poly;
    for (const Point& p : points)
        poly << QPoint(p.x, p.y);
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setPen(QPen(ToQColor(c), penWidth));
    // Without a brush only the outline is drawn. drawPolygon joins the last point to the first, so
    // callers need not repeat it.
    painter_.setBrush(Qt::NoBrush);
    painter_.drawPolygon(poly);
    painter_.restore();
}

void QtCanvas::Text(Point at, const std::string& text, const std::string& font, int pixelHeight,
                    Colour c) {
    // Width and weight keep the defaults of FontSpec.
    StyledText(at, text, FontSpec{font, pixelHeight}, c);
}

void QtCanvas::StyledText(Point at, const std::string& text, const FontSpec& spec, Colour c) {
    const QFont font = FontFor(spec);
    painter_.save();
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.setFont(font);
    painter_.setPen(ToQColor(c));
    // The given point is the top left of the text, but drawText expects the baseline, so the
    // ascent is added: y 20 with an ascent of 12 draws at 32.
    painter_.drawText(QPoint(at.x, at.y + QFontMetrics(font).ascent()),
                      QString::fromUtf8(text.data(), qsizetype(text.size())));
    painter_.restore();
}

// Measures with the same cached font that StyledText draws with, so widths match what appears.
int QtCanvas::TextWidth(const std::string& text, const FontSpec& spec) {
    return QFontMetrics(FontFor(spec))
        .horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void QtCanvas::DrawImage(const ImageView& image, const Rect& dest, bool smooth) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return;
    // Borrows the caller's pixels for this call only, three bytes each, with the row length taken
    // from the view.
    const QImage img(image.pixels, image.width, image.height, image.strideBytes,
                     QImage::Format_RGB888);
    painter_.save();
    // Growth in one direction is enough: 100 x 100 drawn into 200 x 50 counts as enlarged.
    // Shrinking is smoothed only when the caller asks for it.
    const bool enlarged = dest.Width() > image.width || dest.Height() > image.height;
    painter_.setRenderHint(QPainter::SmoothPixmapTransform,
                           smooth || (smoothEnlarging_ && enlarged));
    painter_.drawImage(QRect(dest.left, dest.top, dest.Width(), dest.Height()), img);
    painter_.restore();
}

void QtCanvas::ButtonFrame(const Rect& r, bool pressed) {
    const QPalette palette = QApplication::palette();
    // The null fill leaves the inside as it is, so only the raised or sunken edge is drawn.
    qDrawWinButton(&painter_, r.left, r.top, r.Width(), r.Height(), palette, pressed, nullptr);
}

// False means that gradients are off and nothing was drawn, so the caller can choose another fill.
// An empty rectangle answers true because there is nothing left to do.
bool QtCanvas::GradientFillVertical(const Rect& r, Colour top, Colour bottom) {
    if (!gradient_) return false;
    if (r.Width() <= 0 || r.Height() <= 0) return true;
    // The bottom edge is exclusive, so the bottom colour is set at the last row: for rows 0 to 9,
    // bottom is 10 and the gradient ends at 9.
    QLinearGradient g(QPointF(0, r.top), QPointF(0, r.bottom - 1));
    g.setColorAt(0, ToQColor(top));
    g.setColorAt(1, ToQColor(bottom));
    painter_.fillRect(QRect(r.left, r.top, r.Width(), r.Height()), g);
    return true;
}

}  // namespace kestrova::qt
