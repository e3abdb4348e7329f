// The kit image's own operations: creation, pixels in kit coordinates (rows from the bottom),
// copies, turns, drawing and JPEG output.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "imaging/KitImage.h"
#include "tests/imaging/ImagingTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

// Pixel (x, y) in picture coordinates (top row 0) holds red x, green y, blue 7.
KitImage Numbered(int width, int height) {
    // Both coordinates are narrowed to a byte, so a side may be at most 256. At 256 x 256 the last
    // position is still 255, while one more column would wrap round to 0 and two pixels would look
    // alike.
    KitImage image;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // that returns void.
    EXPECT_TRUE(image.Create(width, height));
    // Here y counts from the top while SetPixelColor counts from the bottom, hence the flip: in a
    // picture 3 high, y = 0 goes to kit row 2.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixelColor(x, height - 1 - y, MakeColour(uint8_t(x), uint8_t(y), 7));
    return image;
}

// The picture-coordinate position a pixel came from, decoded from its colour.
Point Origin(const KitImage& image, int x, int topY) {
    // Undoes the flip made in Numbered, but with the image's present height. After a quarter turn
    // has swapped the sides, topY therefore still counts from the top of the turned picture.
    const RgbQuad q = image.GetPixelColor(x, image.Height() - 1 - topY);
    return {q.red, q.green};
}

TEST(KitImageCreate, MakesAn24BitBmpOfTheSize) {
    KitImage image;
    ASSERT_TRUE(image.Create(120, 160));
    EXPECT_EQ(image.Width(), 120);
    EXPECT_EQ(image.Height(), 160);
    EXPECT_EQ(image.BitsPerPixel(), 24);
    EXPECT_EQ(image.Format(), ImageFormat::BMP);
    EXPECT_EQ(image.JpegQuality(), 90);
}

TEST(KitImageCreate, RefusesBadSizesAndStaysEmpty) {
    // One fault per entry: a zero width, a zero height, a negative side, an unsupported depth, and
    // a size whose pixel count (40,000,000,000) does not fit in 32 bits.
    const struct {
        int w, h, bits;
    } bad[] = {{0, 10, 24}, {10, 0, 24}, {-5, 10, 24}, {10, 10, 8}, {200000, 200000, 24}};
    for (const auto& b : bad) {
        KitImage image;
        // The image is filled first, so that a refused Create has to drop the earlier picture. On
        // a fresh image the checks below would pass even if Create did nothing.
        ASSERT_TRUE(image.Create(4, 4));
        EXPECT_FALSE(image.Create(b.w, b.h, b.bits)) << b.w << " x " << b.h << " x " << b.bits;
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.Width(), 0);
        EXPECT_EQ(image.Height(), 0);
    }
}

TEST(KitImagePixels, RowsCountFromTheBottom) {
    KitImage image;
    ASSERT_TRUE(image.Create(3, 2));
    image.SetPixelColor(0, 0, MakeColour(10, 20, 30));  // bottom-left
    image.SetPixelColor(2, 1, RgbQuad{.blue = 3, .green = 2, .red = 1, .alpha = 99});  // top-right
    const ImageView v = image.View();
    // The view stores the top row first, so in a picture of two rows the kit's row 0 begins one
    // stride into the buffer.
    const uint8_t* bottomLeft = v.pixels + size_t(v.strideBytes) * 1;
    EXPECT_EQ(bottomLeft[0], 10);
    EXPECT_EQ(bottomLeft[1], 20);
    EXPECT_EQ(bottomLeft[2], 30);
    // Kit row 1 is the top row and starts at offset 0; column 2 at three bytes a pixel is byte 6.
    // The bytes lie as red, green, blue, the reverse of the field order in RgbQuad.
    const uint8_t* topRight = v.pixels + 2 * 3;
    EXPECT_EQ(topRight[0], 1);
    EXPECT_EQ(topRight[1], 2);
    EXPECT_EQ(topRight[2], 3);
    EXPECT_EQ(image.GetPixelColor(0, 0), (RgbQuad{.blue = 30, .green = 20, .red = 10, .alpha = 0}));
    // The alpha of 99 written above comes back as 0, since a 24-bit pixel has no room for it.
    EXPECT_EQ(image.GetPixelColor(2, 1), (RgbQuad{.blue = 3, .green = 2, .red = 1, .alpha = 0}));
}

TEST(KitImagePixels, SetOutsideIsIgnored) {
    KitImage image = Numbered(4, 3);
    const auto before = TopDownRgb(image);
    // Valid positions in a 4 x 3 image are x 0 to 3 and y 0 to 2. The list has the first position
    // past each edge, a corner, and far values that would land well outside the buffer if they
    // were used as an offset.
    const Point outside[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {4, 3}, {-100000, 5}, {5, 100000}};
    for (Point p : outside) {
        image.SetPixelColor(p.x, p.y, MakeColour(255, 255, 255));
        // The quad overload is tried as well, as each overload has to refuse the position.
        image.SetPixelColor(p.x, p.y, RgbQuad{255, 255, 255, 255});
    }
    EXPECT_EQ(TopDownRgb(image), before);
    KitImage empty;
    empty.SetPixelColor(0, 0, MakeColour(1, 2, 3));  // no pixels at all: still ignored
    EXPECT_FALSE(empty.IsValid());
}

TEST(KitImageCopy, IsIndependentAndSelfAssignmentSafe) {
    KitImage a = Numbered(5, 4);
    a.SetJpegQuality(99);
    KitImage b;
    b = a;
    b.SetPixelColor(0, 0, MakeColour(200, 200, 200));
    EXPECT_NE(TopDownRgb(a), TopDownRgb(b));
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 4);
    EXPECT_EQ(b.Format(), ImageFormat::BMP);
    // The quality set on the source before the assignment travels with the copy.
    EXPECT_EQ(b.JpegQuality(), 99);

    const auto before = TopDownRgb(a);
    KitImage& alias = a;
    // Source and target are one object here. An assignment that released its target before reading
    // the source would lose the pixels, which the comparison below would show.
    a = alias;
    EXPECT_EQ(TopDownRgb(a), before);
    EXPECT_EQ(a.Width(), 5);

    KitImage moved = std::move(b);
    EXPECT_EQ(moved.Width(), 5);
    EXPECT_FALSE(b.IsValid());  // NOLINT(bugprone-use-after-move): a moved-from image is empty
    EXPECT_EQ(b.Width(), 0);
}

// Copies share their pixels until one is written: every change, made to the copy or to the
// original, leaves the other image exactly as it was.
TEST(KitImageCopy, EveryChangeOnEitherSideLeavesTheOtherAlone) {
    struct Change {
        const char* name;
        // The callable returns void, so the lambdas may use ASSERT_TRUE. A failure there leaves
        // only the lambda, and the checks on the kept image still run.
        std::function<void(KitImage&)> apply;
    } changes[] = {
        {"SetPixelColor", [](KitImage& i) { i.SetPixelColor(1, 2, MakeColour(9, 8, 7)); }},
        {"SetPixelColor quad",
         [](KitImage& i) {
             i.SetPixelColor(4, 3, RgbQuad{1, 2, 3, 0});
         }},
        {"Rotate 90", [](KitImage& i) { ASSERT_TRUE(i.Rotate(90)); }},
        {"Rotate -90", [](KitImage& i) { ASSERT_TRUE(i.Rotate(-90)); }},
        {"Rotate180", [](KitImage& i) { ASSERT_TRUE(i.Rotate180()); }},
        {"MirrorHorizontal", [](KitImage& i) { ASSERT_TRUE(i.MirrorHorizontal()); }},
        {"Create", [](KitImage& i) { ASSERT_TRUE(i.Create(2, 2)); }},
        {"Destroy", [](KitImage& i) { i.Destroy(); }},
        {"assigned", [](KitImage& i) { i = Numbered(3, 3); }},
    };
    // Built from a separate image, so the expected bytes cannot share pixels with either image
    // under test.
    const auto want = TopDownRgb(Numbered(5, 4));
    for (const Change& c : changes) {
        for (bool changeCopy : {true, false}) {
            KitImage original = Numbered(5, 4);
            KitImage copy(original);
            KitImage& changed = changeCopy ? copy : original;
            const KitImage& kept = changeCopy ? original : copy;
            c.apply(changed);
            EXPECT_EQ(TopDownRgb(kept), want) << c.name << (changeCopy ? " on the copy" : "");
            EXPECT_EQ(kept.Width(), 5) << c.name;
            EXPECT_EQ(kept.Height(), 4) << c.name;
            // Guards the test itself: a change with no effect would leave the other image alone
            // too and prove nothing. The turned 4 x 5 picture has as many bytes as the 5 x 4 one,
            // so there the order of the pixels must differ.
            EXPECT_NE(TopDownRgb(changed), want) << c.name << ": the change did nothing";
        }
    }
}

// Each turn as seen on the screen: where the picture's former top-left pixel ends up.
struct TurnCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and hold only
    // letters and digits.
    const char* name;
    int degrees;  // 90, -90, or 180
    // The size before the turn; a quarter turn swaps the two.
    int width, height;
    // For the turned picture (picture coordinates), the origin of its top-left and top-right.
    Point topLeftFrom, topRightFrom;
};

class KitImageTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(KitImageTurn, TurnsAsSeen) {
    const TurnCase& c = GetParam();
    KitImage image = Numbered(c.width, c.height);
    // Half turns have their own method, because Rotate refuses 180.
    ASSERT_TRUE(c.degrees == 180 ? image.Rotate180() : image.Rotate(c.degrees));
    const bool quarter = c.degrees != 180;
    ASSERT_EQ(image.Width(), quarter ? c.height : c.width);
    ASSERT_EQ(image.Height(), quarter ? c.width : c.height);
    // The corners come from values written by hand in the table, which makes them a check
    // independent of the formula used below.
    EXPECT_EQ(Origin(image, 0, 0), c.topLeftFrom);
    EXPECT_EQ(Origin(image, image.Width() - 1, 0), c.topRightFrom);
    // Every pixel: the turn is a bijection of the positions, so check all against the formula.
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            // Gives the source position for each turned position. For the 4 x 3 picture turned by
            // 90, (0, 0) comes from (0, 2) and (2, 0) from (0, 0); turned by -90, the same two
            // come from (3, 0) and (3, 2).
            Point want = c.degrees == 90    ? Point{y, c.height - 1 - x}
                         : c.degrees == -90 ? Point{c.width - 1 - y, x}
                                            : Point{c.width - 1 - x, c.height - 1 - y};
            ASSERT_EQ(Origin(image, x, y), want) << "at " << x << "," << y;
        }
}

// Unequal sides make a mix-up of width and height visible. The 3 x 3 case adds a middle pixel, (1,
// 1), that a half turn must leave where it is.
INSTANTIATE_TEST_SUITE_P(
    Turns, KitImageTurn,
    ::testing::Values(
        // Clockwise: the former left column becomes the top row, bottom-left first.
        TurnCase{"Clockwise", 90, 4, 3, {0, 2}, {0, 0}},
        // Counter-clockwise: the former right column becomes the top row.
        TurnCase{"CounterClockwise", -90, 4, 3, {3, 0}, {3, 2}},
        TurnCase{"HalfTurn", 180, 4, 3, {3, 2}, {0, 2}},
        TurnCase{"HalfTurnOddSquare", 180, 3, 3, {2, 2}, {0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KitImageTurn, OtherAnglesAndEmptyImagesChangeNothing) {
    KitImage image = Numbered(4, 3);
    const auto before = TopDownRgb(image);
    // Only 90 and -90 are accepted. Equivalent angles are not reduced: 270 is refused although it
    // equals -90, and so is 360 although it would change nothing.
    for (int angle : {0, 45, 180, 270, -180, 360})
        EXPECT_FALSE(image.Rotate(angle)) << angle;
    EXPECT_EQ(TopDownRgb(image), before);
    // The byte comparison above carries no dimensions, so the width is checked separately.
    EXPECT_EQ(image.Width(), 4);
    KitImage empty;
    EXPECT_FALSE(empty.Rotate(90));
    EXPECT_FALSE(empty.Rotate180());
}

TEST(KitImageTurn, FourQuarterTurnsGiveThePictureBack) {
    KitImage image = Numbered(5, 2);
    const auto before = TopDownRgb(image);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(image.Rotate(90));
    EXPECT_EQ(TopDownRgb(image), before);
    // Four equal turns would also restore the picture if 90 went the wrong way. This pair shows
    // that the two directions are opposite, since two turns the same way would leave it upside
    // down.
    ASSERT_TRUE(image.Rotate(90));
    ASSERT_TRUE(image.Rotate(-90));
    EXPECT_EQ(TopDownRgb(image), before);
}

TEST(KitImageDestroy, ReleasesEverything) {
    KitImage image = Numbered(6, 6);
    image.Destroy();
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.BitsPerPixel(), 0);
    EXPECT_EQ(image.View().pixels, nullptr);
}

// Stands in for a real canvas: it counts the DrawImage calls and keeps the arguments of the latest
// one, and the other operations do nothing.
class RecordingCanvas : public Canvas {
  public:
    void FillRect(const Rect&, Colour) override {}
    void FrameRect(const Rect&, Colour, int) override {}
    void Line(Point, Point, Colour, int) override {}
    void Polygon(const std::vector<Point>&, Colour, int) override {}
    void Text(Point, const std::string&, const std::string&, int, Colour) override {}
    void DrawImage(const ImageView& image, const Rect& dest, bool smooth) override {
        ++draws;
        // The view holds a pointer to the pixels, so this record is only usable while the drawn
        // image lives and keeps its buffer.
        last = image;
        lastDest = dest;
        lastSmooth = smooth;
    }
    void ButtonFrame(const Rect&, bool) override {}
    bool GradientFillVertical(const Rect&, Colour, Colour) override { return false; }
    int draws = 0;
    ImageView last;
    Rect lastDest;
    // Starts as true so that the test's expectation of false can only be met by a value that Draw
    // passed.
    bool lastSmooth = true;
};

TEST(KitImageDraw, StretchesTheWholeImageOntoTheRectangle) {
    KitImage image = Numbered(120, 160);
    RecordingCanvas canvas;
    image.Draw(canvas, {10, 20, 370, 500});
    ASSERT_EQ(canvas.draws, 1);
    EXPECT_EQ(canvas.last.width, 120);
    EXPECT_EQ(canvas.last.height, 160);
    EXPECT_EQ(canvas.last.strideBytes, 360);
    // The same address shows that the canvas was handed the image's own pixels and no scaled or
    // converted copy; stretching is left to the canvas.
    EXPECT_EQ(canvas.last.pixels, image.View().pixels);
    EXPECT_EQ(canvas.lastDest, (Rect{10, 20, 370, 500}));
    EXPECT_FALSE(canvas.lastSmooth);
    KitImage empty;
    empty.Draw(canvas, {0, 0, 10, 10});
    EXPECT_EQ(canvas.draws, 1) << "an empty image draws nothing";
}

TEST(KitImageJpeg, QualityNinetyUnlessSetAndSaveRoundTrips) {
    KitImage image;
    ASSERT_TRUE(image.Create(120, 160));
    const auto rgb = BlockPattern(120, 160, 16);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 120; ++x) {
            // The pattern is packed RGB with the top row first: pixel (2, 1) starts at byte (120 +
            // 2) * 3 = 366.
            const uint8_t* p = &rgb[(size_t(y) * 120 + x) * 3];
            image.SetPixelColor(x, 159 - y, MakeColour(p[0], p[1], p[2]));
        }
    std::vector<uint8_t> byDefault, at90, at99;
    ASSERT_TRUE(image.EncodeJpeg(byDefault));
    image.SetJpegQuality(90);
    ASSERT_TRUE(image.EncodeJpeg(at90));
    image.SetJpegQuality(99);
    ASSERT_TRUE(image.EncodeJpeg(at99));
    // Equal bytes prove that the encoder really uses 90 by default, beyond JpegQuality merely
    // reporting it.
    EXPECT_EQ(byDefault, at90);
    EXPECT_GT(at99.size(), at90.size());

    ScratchDir dir;
    const auto path = dir / "facial.jpg";
    ASSERT_TRUE(image.Save(path.string(), ImageFormat::JPEG));
    // Save follows the quality last set, 99, so the file must match that encoding byte for byte.
    EXPECT_EQ(ReadBytes(path), at99);
    KitImage back(path.string());
    ASSERT_TRUE(back.IsValid());
    EXPECT_EQ(back.Format(), ImageFormat::JPEG);
    EXPECT_EQ(back.Width(), 120);
    EXPECT_EQ(back.Height(), 160);
    EXPECT_LE(CompareInterior(TopDownRgb(back), rgb, 120, 16, 3).max, 8);
    // Only the file itself is left in the folder: no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(KitImageSave, FailuresReturnFalseAndLeaveNothingBehind) {
    ScratchDir dir;
    KitImage image = Numbered(16, 16);
    KitImage empty;
    EXPECT_FALSE(empty.Save((dir / "empty.jpg").string()));
    // Saving as BMP is refused even though BMP is the format a created image reports.
    EXPECT_FALSE(image.Save((dir / "a.bmp").string(), ImageFormat::BMP));
    EXPECT_FALSE(image.Save((dir / "no-such-folder" / "a.jpg").string()));
    EXPECT_FALSE(image.Save(""));
    EXPECT_FALSE(image.Save(dir.path().string())) << "a folder is not replaced by a file";
    // Covers partial files and temporaries, and also shows that the missing folder was not created
    // on the way.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The temporary file behind a save is private (0600); the saved file must not stay so.
TEST(KitImageSave, FileModeIsUsualForNewAndKeptForReplaced) {
    ScratchDir dir;
    KitImage image = Numbered(8, 8);
    // A fixed mask makes the expected mode independent of whoever runs the test: 0666 without 022
    // is 0644.
    const mode_t mask = ::umask(022);
    const auto fresh = dir / "new.jpg";
    const bool savedNew = image.Save(fresh.string());
    const auto replaced = dir / "old.jpg";
    WriteBytes(replaced, {1, 2, 3});
    // Differs from the 0644 a new file would get, so a mode that was kept can be told from one
    // newly given.
    std::filesystem::permissions(replaced, std::filesystem::perms(0640));
    const bool savedOld = image.Save(replaced.string());
    ::umask(mask);
    // Asserted only after the mask is restored. The mask belongs to the whole process, and a fatal
    // failure before that point would leak it into later tests.
    ASSERT_TRUE(savedNew && savedOld);
    EXPECT_EQ(std::filesystem::status(fresh).permissions(), std::filesystem::perms(0644));
    EXPECT_EQ(std::filesystem::status(replaced).permissions(), std::filesystem::perms(0640));
    // The old content was three bytes, so another size confirms that the file was really replaced.
    EXPECT_NE(ReadBytes(replaced).size(), 3u);
}

// A write that fails part-way (here: a file size limit, as a full disk would) gives false and
// keeps the earlier file whole.
TEST(KitImageSave, FullDiskKeepsTheEarlierFile) {
    ScratchDir dir;
    const auto path = dir / "photo.jpg";
    const std::vector<uint8_t> earlier(100, 0x5A);
    WriteBytes(path, earlier);
    KitImage big = Numbered(256, 256);
    // The encoded picture must be larger than the 1024-byte limit set below, or the save would
    // succeed and the test would show nothing.
    big.SetJpegQuality(100);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the limit. Once it is ignored,
    // the write fails with an error that Save can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process can
    // raise it again afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, because the limit covers every file the process writes
    // and has to be lifted first.
    const bool saved = big.Save(path.string());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(path), earlier);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "the temporary file was removed";
}

TEST(KitImageLoad, FailureLeavesAnEmptyImageAndSaysWhy) {
    ScratchDir dir;
    KitImage image = Numbered(8, 8);
    EXPECT_FALSE(image.Load((dir / "missing.jpg").string()));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.LastError().error, codecs::DecodeError::kIo);

    WriteBytes(dir / "text.jpg", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    // Filled again because the failed load above emptied it; this failure too must clear a valid
    // picture.
    image = Numbered(8, 8);
    EXPECT_FALSE(image.Load((dir / "text.jpg").string()));
    EXPECT_FALSE(image.IsValid());
    // The name ends in .jpg, yet the result is kUnrecognised: the content decides the format, not
    // the extension.
    EXPECT_EQ(image.LastError().error, codecs::DecodeError::kUnrecognised);
    EXPECT_FALSE(image.LastError().message.empty());

    EXPECT_FALSE(image.LoadMemory(nullptr, 0));
    EXPECT_FALSE(image.Load(dir.path().string())) << "a folder is not an image";
}

}  // namespace
}  // namespace kestrova::test
