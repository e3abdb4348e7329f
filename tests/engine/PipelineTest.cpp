// The control's facial image pipeline: taking over a normalized facial image, the facial stores
// that ImageMode selects, two controls sharing the engine, lenient runs and the no-face fallback.
#include "control/CActiveKestrovaCtrl.h"
#include "engine/FaceSearch.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/engine/EngineTestSupport.h"

namespace kestrova::test {
namespace {

// Two thin dark bars on a bright photo: a pattern the pre-filter takes for two eyes.
Rgb Bars(int x, int y) {
    // The bars cover x 62..73 and 86..97 on rows 46 and 47, so each is 12 pixels wide and 2 high.
    // Doubled, they give the ranges 124..147, 172..195 and 92..95 that the enlarged-photo test
    // checks.
    bool bar = y >= 46 && y < 48 && ((x >= 62 && x < 74) || (x >= 86 && x < 98));
    return Grey(bar ? 10 : 200);
}

// Every window reaches the last of 50 stages and fails it: near misses, never a face.
FaceClassifier NearMissOnly() {
    std::vector<ClassifierStage> stages(49, PassingStage());
    stages.push_back(FailingStage());
    return ClassifierOf(stages);
}

// Gives each test a fresh control on top of the engine state that EngineTest prepares. The control
// is built after the base set-up and destroyed before the base tear-down, so its constructor and
// destructor both run while the engine state is in place.
class Pipeline : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ctrl_ = std::make_unique<CActiveKestrovaCtrl>();
        ctrl_->SetSite(&site_);
    }
    void TearDown() override {
        // Must come before the base tear-down: the control is destroyed while the engine is still
        // set up.
        ctrl_.reset();
        EngineTest::TearDown();
    }
    // Loads a photo the way ImageLoadURL leaves it: the photo in the kit, handed to the engine.
    static void Load(CActiveKestrovaCtrl& c, int w, int h, bool normalized,
                     const std::function<Rgb(int, int)>& colour) {
        // A fatal assertion leaves only this helper, not the calling test, so after a failed
        // Create the test goes on with the photo it has.
        ASSERT_TRUE(c.m_photo.Create(w, h));
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                Rgb p = colour(x, y);
                // Colour functions count rows from the top, the kit from the bottom, so row 4 of a
                // 160-row photo is written at 155. RgbQuad takes blue first, so the channels are
                // named one by one.
                c.m_photo.SetPixelColor(x, h - 1 - y, RgbQuad{p.blue, p.green, p.red, 0});
            }
        // Set before the hand-over, so that PassPhotoToEngine and the later MakeFacialImage work
        // with the same flag.
        c.m_normalizedImage = normalized;
        c.PassPhotoToEngine();
    }
    // Declared before ctrl_ because the control is given its address: members are destroyed in
    // reverse order, so the site outlives the control even without TearDown.
    HeadlessSite site_{false};
    std::unique_ptr<CActiveKestrovaCtrl> ctrl_;
};

// Colour depends on position and differs between channels, so a flipped image, swapped axes or
// swapped channels show up. Pixel (3, 4) is red 6, green 4, blue 12. In a 120 x 160 photo red
// reaches 238 and green 159, so only the blue product needs the wrap at 256.
Rgb Pattern(int x, int y) {
    return Rgb{uint8_t(x * 2), uint8_t(y), uint8_t((x * y) % 256)};
}

TEST_F(Pipeline, NormalizedFacialImageIsTakenOverWithoutSearch) {
    CActiveKestrovaCtrl& c = *ctrl_;
    Load(c, 120, 160, true, Pattern);
    SetFaceCandidateCount(5);  // a search would empty the candidate table
    ASSERT_TRUE(c.MakeFacialImage());
    EXPECT_EQ(FaceCandidateCount(), 5) << "the take-over ran a face search";
    EXPECT_EQ(c.m_detectionResultCode, kDetectionOk);
    EXPECT_EQ(c.m_displayState, kDisplayAutomatic);
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 160; ++y) {
            // The same colour is looked up in three places. Only the kit image counts rows from
            // the bottom and needs 159 - y; the store and the engine's result take y as it is.
            const Rgb want = Pattern(x, y);
            ASSERT_EQ(c.m_facialImage.GetPixelColor(x, 159 - y),
                      (RgbQuad{want.blue, want.green, want.red, 0}))
                << "facial image at " << x << "," << y;
            ASSERT_EQ(c.m_ownStore->at(x, y), want) << "store at " << x << "," << y;
            ASSERT_EQ(GetFaceResult(0).colourFacial(x, y), want);
        }
    EXPECT_TRUE(c.m_ownStore->filled);
    EXPECT_GE(site_.invalidations(), 1);
    EXPECT_TRUE(site_.lastErase());
    // Depth 0 with a count of 1 means that the waiting cursor was put up once and taken down
    // again.
    EXPECT_EQ(site_.waitDepth(), 0) << "the waiting cursor is still shown";
    EXPECT_EQ(site_.waitCount(), 1);
    EXPECT_EQ(c.m_savedDisplayState, kDisplayAutomatic);
    EXPECT_EQ(c.m_savedDetectionCode, kDetectionOk);
    EXPECT_EQ(c.m_facialImageCopy.GetPixelColor(7, 9), c.m_facialImage.GetPixelColor(7, 9));
    EXPECT_EQ(c.m_photoCopy.Width(), 120);
}

// The three flags are the wanted `filled` state of the control's own store and of the two shared
// stores after one run.
struct ModeCase {
    short mode;
    bool own, shared1, shared2;
};
class PipelineModes : public Pipeline, public ::testing::WithParamInterface<ModeCase> {};
TEST_P(PipelineModes, ImageModeSelectsTheStore) {
    const ModeCase& m = GetParam();
    CActiveKestrovaCtrl& c = *ctrl_;
    // The mode has to be in place before MakeFacialImage, which fills the store it selects.
    c.m_imageMode = m.mode;
    Load(c, 120, 160, true, Pattern);
    ASSERT_TRUE(c.MakeFacialImage());
    EXPECT_EQ(c.m_displayState, kDisplayAutomatic);
    EXPECT_EQ(c.m_ownStore->filled, m.own);
    EXPECT_EQ(Module().sharedStore1->filled, m.shared1);
    EXPECT_EQ(Module().sharedStore2->filled, m.shared2);
    EXPECT_EQ(c.m_facialImage.GetPixelColor(3, 159 - 4).red, Pattern(3, 4).red)
        << "the facial image is made whatever the mode";
}
// Modes 0 to 2 each fill exactly one store. Mode 3 fills none, yet the run still has to succeed
// and make the facial image.
INSTANTIATE_TEST_SUITE_P(Modes, PipelineModes,
                         ::testing::Values(ModeCase{0, true, false, false},
                                           ModeCase{1, false, true, false},
                                           ModeCase{2, false, false, true},
                                           ModeCase{3, false, false, false}));

TEST_F(Pipeline, EachControlHandsItsOwnPhotoToTheEngine) {
    CActiveKestrovaCtrl& red = *ctrl_;
    CActiveKestrovaCtrl blue;
    HeadlessSite blueSite(false);
    blue.SetSite(&blueSite);
    Load(red, 120, 160, true, [](int, int) { return Rgb{200, 0, 0}; });
    Load(blue, 120, 160, true, [](int, int) { return Rgb{0, 0, 200}; });
    // Blue was loaded last and so holds the engine. Red's run must hand over red's photo again
    // before using it, or red would get a blue picture; blue's run then has to take the engine
    // back in the same way.
    ASSERT_EQ(Module().engineHolder, &blue);
    ASSERT_TRUE(red.MakeFacialImage());
    EXPECT_EQ(Module().engineHolder, &red);
    EXPECT_EQ(red.m_facialImage.GetPixelColor(60, 80).red, 200) << "have another control's photo";
    ASSERT_TRUE(blue.MakeFacialImage());
    EXPECT_EQ(blue.m_facialImage.GetPixelColor(60, 80).blue, 200);
    EXPECT_EQ(Module().engineHolder, &blue);
}

TEST_F(Pipeline, LenientRunOfANormalizedPhotoAlwaysGivesAFace) {
    // Both cases use the same classifier, photo and silent mode. Only the normalized flag differs,
    // so it alone decides whether near misses are enough for a face.
    SetFaceClassifier(NearMissOnly());
    struct Case {
        bool normalized;
        bool want;
        short wantCode;
    } cases[] = {{true, true, kDetectionOk}, {false, false, kDetectionNoFace}};
    for (const Case& k : cases) {
        CActiveKestrovaCtrl c;
        c.SetSite(&site_);
        c.m_silentMode = true;
        Load(c, 240, 320, k.normalized, Bars);
        EXPECT_EQ(c.MakeFacialImage(), k.want) << "normalized " << k.normalized;
        EXPECT_EQ(c.m_detectionResultCode, k.wantCode);
        // 320 rows is the edge of the enlargement rule: a photo below it is doubled, one exactly
        // at it keeps its size.
        EXPECT_EQ(GetWorkingImage().width, 240) << "a 240 x 320 photo is not enlarged";
    }
}

TEST_F(Pipeline, NoFaceFallsBackToTheOperatorUnlessSilent) {
    SetFaceClassifier(ClassifierOf({FailingStage()}));
    struct Case {
        bool silent;
        int wantDialogs;
    } cases[] = {{true, 0}, {false, 1}};
    for (const Case& k : cases) {
        HeadlessSite site(false);
        CActiveKestrovaCtrl c;
        c.SetSite(&site);
        c.m_silentMode = k.silent;
        Load(c, 300, 400, false, Bars);
        // Marked as filled beforehand, so the check after the run proves that a failed search
        // clears the store and does not merely leave it empty.
        c.m_ownStore->filled = true;
        const RgbQuad before = c.m_facialImage.GetPixelColor(10, 10);
        EXPECT_FALSE(c.MakeFacialImage()) << "silent " << k.silent;
        EXPECT_EQ(c.m_detectionResultCode, kDetectionNoFace);
        EXPECT_FALSE(c.m_ownStore->filled);
        EXPECT_EQ(c.m_displayState, kDisplayPhoto);
        EXPECT_EQ(c.m_facialImage.GetPixelColor(10, 10), before);
        // A run that is not silent puts up one dialog after the failed search. No face comes out
        // of it here, so the result code, display state and return value are the same in both
        // cases.
        EXPECT_EQ(site.dialogsRun(), k.wantDialogs) << "silent " << k.silent;
        EXPECT_EQ(site.waitDepth(), 0);
        EXPECT_TRUE(site.messages().empty()) << "this method shows no message";
    }
}

TEST_F(Pipeline, ControlWithoutPhotoMakesNothingOfAnotherControlsPhoto) {
    CActiveKestrovaCtrl other;
    HeadlessSite otherSite(false);
    other.SetSite(&otherSite);
    Load(other, 120, 160, true, Pattern);
    CActiveKestrovaCtrl& empty = *ctrl_;
    // With the flag set the control asks for a take-over without search, the path on which the
    // other control's photo, still in the engine, could be mistaken for its own. The run must fail
    // and leave the holder as it was.
    empty.m_normalizedImage = true;
    EXPECT_FALSE(empty.MakeFacialImage());
    EXPECT_EQ(Module().engineHolder, &other);
    EXPECT_FALSE(empty.m_ownStore->filled);
}

TEST_F(Pipeline, EnlargedSmallPhotoIsSearchedAtDoubleSize) {
    // A 160 x 120 photo goes to the engine at 320 x 240; the face results are in those pixels.
    SetFaceClassifier(ClassifierOf({PassingStage()}));
    CActiveKestrovaCtrl& c = *ctrl_;
    c.m_silentMode = true;
    Load(c, 160, 120, false, [](int x, int y) { return Bars(x, y); });
    // The doubling is part of the hand-over inside Load, so it can be seen before MakeFacialImage
    // runs.
    EXPECT_EQ(GetWorkingImage().width, 320);
    ASSERT_TRUE(c.MakeFacialImage());
    const FaceResult& r = GetFaceResult(0);
    // The bars lie at x 124..147 and 172..195, y 92..95 of the enlarged photo.
    EXPECT_TRUE(r.leftEye.x >= 120 && r.leftEye.x <= 150 && r.leftEye.y >= 88 && r.leftEye.y <= 99)
        << "left eye at " << r.leftEye.x << "," << r.leftEye.y;
    // The accepted box is the bar with a few pixels around it, 168..198 for a bar at 172..195.
    // Coordinates of the photo before doubling, near x 92 and y 47, would fall outside.
    EXPECT_TRUE(r.rightEye.x >= 168 && r.rightEye.x <= 198 && r.rightEye.y >= 88 &&
                r.rightEye.y <= 99)
        << "right eye at " << r.rightEye.x << "," << r.rightEye.y;
    EXPECT_EQ(FaceResultCount(), 1) << "MakeFacialImage keeps one face";
}

}  // namespace
}  // namespace kestrova::test
