// Determination, AssessFacialImage and VerifyFacialImage on a control with a headless site and
// facial stores filled directly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "engine/Determination.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/assessment/Planes.h"
#include "tests/support/TestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Drives a control through Determination, AssessFacialImage and VerifyFacialImage and compares
// what it returns with its result properties, its stores and the calls recorded by the site.
// Facial stores are filled directly, so most tests need no photo or face search. Expected outcomes
// are recomputed from the globals left by the engine run, which must be read before another run
// replaces them. The two shared stores belong to the module and not to one control, so building a
// control affects what others see. The last test goes through the dispatch layer and checks that
// one facial image is corrected once.
const std::string kSetImageMode = "m_imageMode를 셋팅하여 주시기 바랍니다.";
// The texts are compared whole with what the site recorded, so a change of wording or encoding on
// either side breaks the cases that point here.
const std::string kNeedNormalization = "정규화가 필요합니다.";
const std::string kNotNormalized = "정규화된 얼굴이미지가 아닙니다.";

// A facial image with a vertical gradient, so that a row flip would show.
void FillGradient(FacialStore& store) {
    // The row alone sets the colour, and all values fit a byte: row 0 gives 60, 50, 200 and row
    // 159 gives 219, 129, 41.
    for (int x = 0; x < FacialStore::kWidth; ++x)
        for (int y = 0; y < FacialStore::kHeight; ++y)
            store.at(x, y) = {uint8_t(60 + y), uint8_t(50 + y / 2), uint8_t(200 - y)};
    // The control goes by this flag and not by the cells; the refusal cases below clear only the
    // flag to get an empty store.
    store.filled = true;
}

// Gives grey values from 20 to 219. The seed acts only through x * y, so row 0 and column 0 are
// alike for all seeds, while cell (1, 1) is 43 with seed 3 and 45 with seed 5.
void FillTexture(FacialStore& store, int seed) {
    for (int x = 0; x < FacialStore::kWidth; ++x)
        for (int y = 0; y < FacialStore::kHeight; ++y) {
            const uint8_t v = uint8_t(20 + (x * 7 + y * 13 + seed * x * y) % 200);
            store.at(x, y) = {v, v, v};
        }
    store.filled = true;
}

// Gives each test its own control, recording site and documents folder, so that a debug copy found
// in the scratch folder comes from that test. The site is handed over by address and must outlive
// the control: it is declared earlier, and TearDown also destroys the control first.
class ControlAssessment : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp at once and the test body does not run, so tests can use
        // ctrl_ without a null check.
        if (!ModuleStartup())
            GTEST_SKIP() << "the engine did not start: no face classifier built in";
        const char* old = std::getenv("XDG_DOCUMENTS_DIR");
        // The text is copied because the setenv call below may invalidate the pointer that getenv
        // returned.
        if (old) oldDocuments_ = old;
        // Keeps an unset variable apart from one set to an empty text; TearDown has to unset the
        // first and restore the second.
        hadDocuments_ = old != nullptr;
        ::setenv("XDG_DOCUMENTS_DIR", scratch_.path().c_str(), 1);
        // Built after the variable is set, so a documents folder looked up during construction
        // would already be the scratch one.
        ctrl_ = std::make_unique<CActiveKestrovaCtrl>();
        ctrl_->SetSite(&site_);
    }
    void TearDown() override {
        // The control goes while the site and the scratch folder still exist, and before the
        // environment changes back.
        ctrl_.reset();
        if (hadDocuments_)
            ::setenv("XDG_DOCUMENTS_DIR", oldDocuments_.c_str(), 1);
        else
            ::unsetenv("XDG_DOCUMENTS_DIR");
        SetDebugCopyFolder("");
    }
    // The outcome the control must reach from the engine results of the run just made.
    DeterminationOutcome Expected(DeterminationAdjust adjust) const {
        // Uses the same mapping as the control, so a comparison with it checks that the control
        // passes on the right flags, thresholds and adjustment; the mapping itself has its own
        // table of cases. Thresholds are read at the time of the call and must not change between
        // the run and this call.
        return ScoreDetermination(
            g_nDeterminationScore,
            {g_bFramingOk != 0, g_bBackgroundOk != 0, g_bSymmetryOk != 0, g_bCrownOk != 0},
            ctrl_->m_determinationThresholdLow, ctrl_->m_determinationThresholdHigh, adjust);
    }

    test::ScratchDir scratch_;
    HeadlessSite site_{false};
    std::unique_ptr<CActiveKestrovaCtrl> ctrl_;
    std::string oldDocuments_;
    bool hadDocuments_ = false;
};

// One refusal. The method returns -1 in each case, and the result code tells the reason: 0 for an
// image mode without a store, -2002 for a selected store that is not filled. Silent mode drops the
// message but leaves the codes as they are.
struct EarlyCase {
    const char* name;
    short imageMode;
    // Has no effect when SelectedStore gives no store for the mode.
    bool filled;
    bool silent;
    bool host;  // Determination, else AssessFacialImage
    short code;
    // Points at one of the strings above, which live as long as the program, so copying the case
    // is harmless.
    const std::string* message;  // null: none
};
class ControlAssessmentEarly : public ControlAssessment,
                               public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(ControlAssessmentEarly, RefusesWithoutAFacialImage) {
    const EarlyCase c = GetParam();
    ctrl_->m_imageMode = c.imageMode;
    ctrl_->m_silentMode = c.silent;
    // Values that no case expects, so a refusal that leaves the old result in place fails the
    // test.
    ctrl_->m_determinationResultCode = 123;
    ctrl_->m_determinationResultScore = 45;
    if (FacialStore* s = ctrl_->SelectedStore(c.imageMode)) s->filled = c.filled;
    const short result = c.host ? ctrl_->Determination() : ctrl_->AssessFacialImage();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ctrl_->m_determinationResultCode, c.code);
    EXPECT_EQ(ctrl_->m_determinationResultScore, 0);
    if (c.message) {
        // Must stop the test on a wrong count, because the next lines index the first message.
        ASSERT_EQ(site_.messages().size(), 1u);
        EXPECT_EQ(site_.messages()[0].text, *c.message);
        EXPECT_EQ(site_.messages()[0].caption, "Kestrova");
    } else {
        // The text after << is evaluated only when the check fails, and then the list has a first
        // element.
        EXPECT_TRUE(site_.messages().empty()) << "have " << site_.messages()[0].text;
    }
    EXPECT_EQ(site_.waitDepth(), 0) << "the waiting cursor is hidden again";
    EXPECT_EQ(site_.invalidations(), 0) << "nothing is redrawn";
    EXPECT_EQ(site_.dialogsRun(), 0);
    // No debug copy means that the refusal came before the engine run.
    EXPECT_FALSE(fs::exists(scratch_ / kDebugCopyName));
}
// For example, OwnStoreEmpty selects mode 0 with the flag cleared: the call returns -1, the code
// becomes -2002, the score 0, and one message is shown. Shared1EmptySilent ends with the same
// numbers and no message.
INSTANTIATE_TEST_SUITE_P(
    Assessment, ControlAssessmentEarly,
    ::testing::Values(EarlyCase{"ImageMode3", 3, false, false, true, 0, &kSetImageMode},
                      EarlyCase{"ImageModeMinus1Silent", -1, false, true, true, 0, nullptr},
                      EarlyCase{"OwnStoreEmpty", 0, false, false, true, -2002, &kNeedNormalization},
                      EarlyCase{"Shared1EmptySilent", 1, false, true, true, -2002, nullptr},
                      EarlyCase{"Shared2EmptyAfterNormalization", 2, false, false, false, -2002,
                                &kNeedNormalization},
                      EarlyCase{"ImageMode7AfterNormalization", 7, false, false, false, 0,
                                &kSetImageMode}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlAssessment, DeterminationShowsTheCorrectedStoreAndWritesTheDebugCopy) {
    for (short mode : {short(0), short(1), short(2)}) {
        ctrl_->m_imageMode = mode;
        // With kDetectionOk a rejected result would open the dialog, as the manual flow test
        // shows, and the dialog count below would not stay 0.
        ctrl_->m_detectionResultCode = kDetectionNoFace;  // no manual flow
        FacialStore& store = *ctrl_->SelectedStore(mode);
        FillGradient(store);
        // A full copy is needed, since the run overwrites the store in place.
        const FacialStore before = store;
        // The site's counter runs on through the three modes, so each pass checks for an increase
        // of exactly one.
        const int invalidations = site_.invalidations();

        const short code = ctrl_->Determination();
        // Determination uses the lift even though no face was detected; with the same detection
        // code AssessFacialImage lowers the score instead.
        const DeterminationOutcome want = Expected(DeterminationAdjust::kLift);
        EXPECT_EQ(code, want.code) << "mode " << mode;
        EXPECT_EQ(ctrl_->m_determinationResultCode, want.code);
        EXPECT_EQ(ctrl_->m_determinationResultScore, want.score);
        EXPECT_NE(store.cells, before.cells) << "the store holds the corrected image";
        for (int y = 0; y < FacialStore::kHeight; ++y)
            for (int x = 0; x < FacialStore::kWidth; ++x) {
                // The shown image has its rows in reverse order: store row 0 is read at image row
                // 159. The quad lists blue first, the cell red first.
                const RgbQuad have =
                    ctrl_->m_facialImage.GetPixelColor(x, FacialStore::kHeight - 1 - y);
                const Rgb cell = store.at(x, y);
                ASSERT_EQ(have, (RgbQuad{cell.blue, cell.green, cell.red, 0}))
                    << "mode " << mode << " at " << x << "," << y;
            }
        EXPECT_EQ(site_.invalidations(), invalidations + 1);
        EXPECT_TRUE(site_.lastErase());
        EXPECT_EQ(site_.waitDepth(), 0);
        EXPECT_EQ(site_.dialogsRun(), 0);
        EXPECT_TRUE(site_.messages().empty());

        // 120 columns x 160 rows x 3 bytes make 57600, so the file holds bare pixels without a
        // header.
        const fs::path copy = scratch_ / kDebugCopyName;
        ASSERT_EQ(fs::file_size(copy), 57600u) << "mode " << mode;
        std::ifstream in(copy, std::ios::binary);
        char first[3] = {};
        in.read(first, 3);
        // The copy is taken before the correction: the gradient's first cell gives 60, 50, 200,
        // whatever the store holds after the run.
        EXPECT_EQ(uint8_t(first[0]), before.at(0, 0).red);
        EXPECT_EQ(uint8_t(first[1]), before.at(0, 0).green);
        EXPECT_EQ(uint8_t(first[2]), before.at(0, 0).blue);
    }
}

// An automatic normalization that was not accepted goes to the operator, even in silent mode;
// a cancelled dialog leaves the result and the redraw of the corrected image.
TEST_F(ControlAssessment, RejectedAutomaticNormalizationOpensTheManualFlow) {
    for (bool silent : {false, true}) {
        ctrl_->m_photo.Create(240, 320);
        ctrl_->m_silentMode = silent;
        // The dialog needs both conditions: an automatic detection that succeeded and a
        // determination that rejected its image.
        ctrl_->m_detectionResultCode = kDetectionOk;
        // Filled again on each pass because the previous run left corrected pixels. No mode is
        // set, so the test depends on a new control selecting its own store.
        FillGradient(*ctrl_->m_ownStore);
        const int dialogs = site_.dialogsRun();
        const short code = ctrl_->Determination();
        // A precondition: an accepted image opens no dialog, and the count below would then say
        // nothing about silent mode.
        ASSERT_NE(code, kDeterminationOk) << "a gradient is no face";
        EXPECT_EQ(site_.dialogsRun(), dialogs + 1) << "silent " << silent;
        EXPECT_EQ(ctrl_->m_determinationResultCode, code);
        EXPECT_EQ(site_.waitDepth(), 0);
    }
}

TEST_F(ControlAssessment, AcceptedManualFlowDecidesTheResult) {
    ctrl_->m_photo.Create(240, 320);
    ctrl_->m_detectionResultCode = kDetectionOk;
    FillGradient(*ctrl_->m_ownStore);
    // The script accepts at once without changing the model, so the flow assesses whatever image
    // the dialog starts with.
    site_.SetDialogScript([](DialogModel&) { return DialogResult::kOk; });
    const short code = ctrl_->Determination();
    EXPECT_EQ(site_.dialogsRun(), 1);
    // The flow's assessment writes the property again after the first run. Returning the code of
    // that first run would differ from the property whenever the two runs disagree.
    EXPECT_EQ(code, ctrl_->m_determinationResultCode) << "the code the flow's assessment left";
    EXPECT_EQ(site_.waitDepth(), 0);
}

// After a hand-made normalization of a photo the automatic search failed on, the score is
// lowered by 100 - High and never lifted; AssessFacialImage opens no dialog.
TEST_F(ControlAssessment, AssessmentAfterManualNormalizationLowersTheScore) {
    struct Case {
        short detection;
        short high;
        // An expectation and not an input: the control has to choose the adjustment from the
        // detection code by itself.
        DeterminationAdjust adjust;
    };
    // With High at 92 the manual cases lose 8 points, with High at 80 they lose 20. The last case
    // repeats 92 with a successful detection, so only the detection code can explain its different
    // adjustment.
    const Case cases[] = {{kDetectionNoFace, 92, DeterminationAdjust::kManualLower},
                          {kDetectionNoFace, 80, DeterminationAdjust::kManualLower},
                          {kDetectionOk, 92, DeterminationAdjust::kLift}};
    for (const Case& c : cases) {
        ctrl_->m_photo.Create(240, 320);
        ctrl_->m_detectionResultCode = c.detection;
        ctrl_->m_determinationThresholdHigh = c.high;
        FillGradient(*ctrl_->m_ownStore);
        const short code = ctrl_->AssessFacialImage();
        const DeterminationOutcome want = Expected(c.adjust);
        EXPECT_EQ(code, want.code) << "detection " << c.detection << ", high " << c.high;
        EXPECT_EQ(ctrl_->m_determinationResultScore, want.score);
        if (c.adjust == DeterminationAdjust::kManualLower) {
            // Each negation is 0 or 1, so the sum counts failed checks. This works out the score
            // without ScoreDetermination: an engine score of 60 with two failed checks and High 92
            // gives 60 - 8 - 20 = 32.
            const int failed = !g_bFramingOk + !g_bBackgroundOk + !g_bSymmetryOk + !g_bCrownOk;
            EXPECT_EQ(ctrl_->m_determinationResultScore,
                      g_nDeterminationScore + c.high - 100 - 10 * failed);
        }
    }
    EXPECT_EQ(site_.dialogsRun(), 0);
    EXPECT_EQ(site_.waitDepth(), 0);
}

// Real facial images: the outcome is measured by the benchmark; here only its form is checked.
TEST_F(ControlAssessment, RealPortraitsGiveWellFormedResults) {
    KESTROVA_REQUIRE_SHARED_DATA();
    const fs::path dir = test::SharedDataDir() / "portraits" / "helen";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is absent";
    std::vector<fs::path> photos;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".jpg") photos.push_back(e.path());
    // Directory order is unspecified; sorting makes each run judge the same photos.
    std::sort(photos.begin(), photos.end());
    ctrl_->m_silentMode = true;
    int judged = 0;
    for (const fs::path& photo : photos) {
        // Limits the photos judged, not those tried: one that fails to load or to normalize is
        // passed over without counting.
        if (judged == 5) break;
        ctrl_->m_inputImageURL = photo.string();
        if (!ctrl_->ImageLoadURL() || !ctrl_->MakeFacialImage()) continue;
        ++judged;
        const FacialStore before = *ctrl_->m_ownStore;
        const short code = ctrl_->AssessFacialImage();
        EXPECT_TRUE(code == 0 || (code <= -2002 && code >= -2005)) << photo << ": code " << code;
        // The lowest engine score is -50 and each of four failed checks takes 10, which gives -90.
        // A deduction for manual normalization would not fit in this bound.
        EXPECT_GE(ctrl_->m_determinationResultScore, -90) << photo;
        EXPECT_LE(ctrl_->m_determinationResultScore, 100) << photo;
        EXPECT_NE(ctrl_->m_ownStore->cells, before.cells) << photo << ": not corrected";
        EXPECT_EQ(fs::file_size(scratch_ / kDebugCopyName), 57600u);
    }
    if (judged == 0) GTEST_SKIP() << "no facial image was made";
    EXPECT_TRUE(site_.messages().empty());
    EXPECT_EQ(site_.dialogsRun(), 0);
}

// ---- VerifyFacialImage -----------------------------------------------------------------------
struct VerifyCase {
    const char* name;
    // Store 1 holds the reference and store 2 the probe. The reference is checked first, so two
    // empty stores give -3002, and that refusal shows no message even when not silent; only an
    // empty probe does.
    bool store1, store2, silent;
    int32_t result;
    const std::string* message;
};
class ControlVerifyEmpty : public ControlAssessment,
                           public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(ControlVerifyEmpty, NeedsBothSharedStores) {
    const VerifyCase c = GetParam();
    ctrl_->m_silentMode = c.silent;
    // A value no case expects, so a refusal that does not write the property is noticed.
    ctrl_->m_verificationResultCode = 77;
    // A store not filled here is empty even if an earlier test filled it, because the control
    // built in SetUp cleared both flags.
    if (c.store1) FillTexture(*Module().sharedStore1, 0);
    if (c.store2) FillTexture(*Module().sharedStore2, 0);
    EXPECT_EQ(ctrl_->VerifyFacialImage(), c.result);
    EXPECT_EQ(ctrl_->m_verificationResultCode, c.result);
    if (c.message) {
        ASSERT_EQ(site_.messages().size(), 1u);
        EXPECT_EQ(site_.messages()[0].text, *c.message);
        EXPECT_EQ(site_.messages()[0].caption, "Kestrova");
    } else {
        EXPECT_TRUE(site_.messages().empty());
    }
    // The count must be 0, not just the depth: the depth would also be 0 after a cursor that was
    // shown and hidden again.
    EXPECT_EQ(site_.waitCount(), 0) << "no waiting cursor for a refusal";
}
INSTANTIATE_TEST_SUITE_P(
    Assessment, ControlVerifyEmpty,
    ::testing::Values(VerifyCase{"BothEmpty", false, false, false, -3002, nullptr},
                      VerifyCase{"ReferenceEmpty", false, true, false, -3002, nullptr},
                      VerifyCase{"ProbeEmpty", true, false, false, -3003, &kNotNormalized},
                      VerifyCase{"ProbeEmptySilent", true, false, true, -3003, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlAssessment, VerifyIdenticalStoresGives100AndLeavesStoresAlone) {
    // Equal seeds make all cells equal, the one input for which the exact score of 100 is
    // expected.
    FillTexture(*Module().sharedStore1, 3);
    FillTexture(*Module().sharedStore2, 3);
    const FacialStore before = *Module().sharedStore2;
    ctrl_->m_imageMode = 0;  // verification reads the shared stores whatever the mode
    EXPECT_EQ(ctrl_->VerifyFacialImage(), 100);
    EXPECT_EQ(ctrl_->m_verificationResultCode, 100);
    EXPECT_EQ(Module().sharedStore2->cells, before.cells);
    EXPECT_EQ(site_.waitCount(), 1);
    EXPECT_EQ(site_.waitDepth(), 0);

    // A different probe scores lower.
    FillTexture(*Module().sharedStore2, 5);
    // The reference keeps seed 3. Cell (2, 5) is now 149 against 129 there, while row 0 and column
    // 0 still agree, so only a lower score is required and no exact one.
    const int32_t other = ctrl_->VerifyFacialImage();
    EXPECT_LT(other, 100);
    EXPECT_EQ(ctrl_->m_verificationResultCode, other);
}

// A new control clears both shared stores' filled flags.
TEST_F(ControlAssessment, NewControlMakesVerificationWaitForANewReference) {
    FillTexture(*Module().sharedStore1, 3);
    FillTexture(*Module().sharedStore2, 3);
    // Construction alone does it. The first control is affected because both reach the same stores
    // through Module(), although their cells are still there.
    CActiveKestrovaCtrl second;
    EXPECT_EQ(ctrl_->VerifyFacialImage(), kVerificationNoReference);
}

// Through the dispatch surface, as a host calls it.
Variant Call(CActiveKestrovaCtrl& control, const char* name) {
    // Takes the two steps of a host: the name is resolved to an id, then the id is invoked without
    // arguments. A failed step is recorded and leaves the result as constructed, because the
    // ASSERT macros cannot be used in a function that returns a value.
    const DispatchMember* m = FindMember(name);
    Variant result;
    EXPECT_NE(m, nullptr) << name;
    // EXPECT_NE does not end the function, so a name that was not found must be kept from the
    // dereference.
    if (m) {
        EXPECT_EQ(Invoke(control, m->dispid, InvokeKind::kMethod, {}, &result), DispatchError::kOk)
            << name;
    }
    return result;
}

// Determination corrects the facial image it judges once: asked again about the same facial
// image, it gives the same score and code and leaves the store, the shown image and the saved
// JPEG as the first call left them. A facial image made anew is corrected anew.
TEST_F(ControlAssessment, DeterminationOfTheSameFacialImageGivesTheSameOutcome) {
    const std::string photo = (scratch_ / "face.jpg").string();
    {
        KitImage face;
        // The photo already has the size of a facial image, 120 x 160.
        ASSERT_TRUE(face.Create(120, 160));
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 120; ++x)
                face.SetPixelColor(
                    x, y, MakeColour(uint8_t(40 + y), uint8_t(90 + x / 2), uint8_t(200 - y / 2)));
        face.SetJpegQuality(99);
        ASSERT_TRUE(face.Save(photo));
        const uint8_t mark[] = {0x62, 0x1F};
        // Comes after Save because it works on the finished file, and saving again would replace
        // that file.
        ASSERT_TRUE(WriteFacialInfo(photo, mark));
    }
    for (short mode : {short(0), short(2)}) {
        SCOPED_TRACE("ImageMode " + std::to_string(mode));
        // The mode must be set before MakeFacialImage, which fills the store that the mode
        // selects.
        ctrl_->m_imageMode = mode;
        ctrl_->m_silentMode = true;
        ctrl_->m_inputImageURL = photo;
        ASSERT_TRUE(Call(*ctrl_, "ImageLoadURL").AsBool());
        ASSERT_TRUE(Call(*ctrl_, "MakeFacialImage").AsBool());
        // A reference, so the lambda and the checks below see the store as it is after each call.
        const FacialStore& store = *ctrl_->SelectedStore(mode);

        struct Outcome {
            short result, code, score;
            std::array<Rgb, FacialStore::kWidth * FacialStore::kHeight> cells;
            std::vector<uint8_t> saved;
        };
        // Runs Determination, copies its results and the store, and only then saves the image.
        // Each call gets its own file name, so the bytes read belong to that call.
        auto determine = [&](const char* name) {
            Outcome o{};
            o.result = Call(*ctrl_, "Determination").AsShort();
            o.code = ctrl_->m_determinationResultCode;
            o.score = ctrl_->m_determinationResultScore;
            o.cells = store.cells;
            ctrl_->m_outputImageURL = (scratch_ / name).string();
            EXPECT_TRUE(Call(*ctrl_, "ImageSaveURL").AsBool());
            std::ifstream in(ctrl_->m_outputImageURL, std::ios::binary);
            o.saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return o;
        };
        const Outcome first = determine("first.jpg");
        // No MakeFacialImage call comes between the two, so this run has to recognise the image as
        // already corrected.
        const Outcome second = determine("second.jpg");
        EXPECT_EQ(second.result, first.result);
        EXPECT_EQ(second.code, first.code);
        EXPECT_EQ(second.score, first.score);
        EXPECT_TRUE(second.cells == first.cells) << "the store was corrected again";
        EXPECT_TRUE(second.saved == first.saved) << "the saved facial JPEG drifted";

        // The same photo normalized again is a new facial image with the same pixels.
        ASSERT_TRUE(Call(*ctrl_, "MakeFacialImage").AsBool());
        // Shows that the store was really refilled; otherwise the equal results below could come
        // from the old corrected cells.
        EXPECT_FALSE(store.cells == first.cells) << "the new facial image is not yet corrected";
        const Outcome again = determine("again.jpg");
        EXPECT_EQ(again.code, first.code);
        EXPECT_EQ(again.score, first.score);
        // Equality with the first result means exactly one correction: none would leave the fresh
        // pixels, and a second could shift them.
        EXPECT_TRUE(again.cells == first.cells);
    }
}

}  // namespace
}  // namespace kestrova
