// The control's display, automatic run, double-click, menu commands and the manual normalization
// flow, on a headless site whose dialog script drives the dialog model.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Engine.h"
#include "hosts/cli/HeadlessSite.h"
#include "resources/ui/UiResources.h"
#include "tests/dialogs/RecordingCanvas.h"
#include "tests/support/TestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova {
namespace {

using Dlg = CManualNormalizationDlg;
using test::DrawCall;
using test::RecordingCanvas;
namespace text = resources::text;

// Builds a test picture whose colours tell positions apart: red rises with x, green with y, blue
// stays 90. Integer division keeps both below 255: at w = 300, x = 150 gives 127 and x = 299 gives
// 254. Above 255 pixels a side, some neighbours share a value.
KitImage Photo(int w, int h) {
    KitImage img;
    img.Create(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            img.SetPixelColor(x, y, MakeColour(uint8_t(x * 255 / w), uint8_t(y * 255 / h), 90));
    return img;
}

// Clicks two pupils (in dialog pixels) and then presses `button`.
HeadlessSite::DialogScript ClickPupilsThen(int button, Point a = {200, 250}, Point b = {400, 260}) {
    // Captures by value, because the site runs the script after this function has returned and its
    // parameters are gone. The reference form of dynamic_cast throws if the control opens some
    // other dialog, so a wrong model fails the test at once.
    return [=](DialogModel& model) {
        auto& dlg = dynamic_cast<Dlg&>(model);
        RecordingCanvas screen;
        // Initialisation has to come before the clicks, as it would in a real window. Point a is
        // clicked first and b second, and Result is read after the button has been handled.
        dlg.OnInitDialog(screen);
        dlg.OnLButtonDown(a, kKeyLeft, screen);
        dlg.OnLButtonDown(b, kKeyLeft, screen);
        dlg.OnCommand(button, screen);
        return dlg.Result();
    };
}

class ControlOnSite : public testing::Test {
  protected:
    // GoogleTest runs this once for each suite, and the parameterized fixtures derived from this
    // one count as suites of their own. ModuleStartup therefore has to succeed repeatedly when
    // they all run in one process.
    static void SetUpTestSuite() { ASSERT_TRUE(ModuleStartup()) << "engine did not start"; }
    void SetUp() override {
        site_.SetClientRect({0, 0, 240, 320});
        control_ = std::make_unique<CActiveKestrovaCtrl>();
        control_->SetSite(&site_);
    }
    // Sets the fields directly instead of loading a file, so m_inputImageURL stays as it was and
    // no load hands the photo to the engine. The no-face code doubles as a marker: the flow tests
    // check that it is still there afterwards.
    void LoadedPhoto(int w, int h) {
        control_->m_photo = Photo(w, h);
        control_->m_displayState = kDisplayPhoto;
        control_->m_detectionResultCode = kDetectionNoFace;
    }
    // Uses EXPECT because the ASSERT macros need a function returning void. If saving fails, the
    // test is marked failed but goes on with a path that may not exist. JPEG is lossy, so pixels
    // read back can differ from those of Photo.
    std::string WriteJpeg(const std::string& name, int w = 300, int h = 400) {
        const std::string path = (scratch_ / name).string();
        EXPECT_TRUE(Photo(w, h).Save(path));
        return path;
    }

    // Members are destroyed in reverse order: the control goes first, while the site it points to
    // still exists, and the scratch directory goes last. Keep control_ below site_.
    test::ScratchDir scratch_;
    HeadlessSite site_{false};
    std::unique_ptr<CActiveKestrovaCtrl> control_;
};

TEST_F(ControlOnSite, NewControlDrawsBackColourAndFourTextLines) {
    RecordingCanvas canvas;
    control_->OnDraw(canvas, {0, 0, 240, 320});
    // Stops here when nothing was drawn, because the next lines index the first call. The
    // background must be that first call, or it would paint over the text.
    ASSERT_FALSE(canvas.calls.empty());
    EXPECT_EQ(canvas.calls[0].kind, DrawCall::kFill);
    EXPECT_EQ(canvas.calls[0].rect, (Rect{0, 0, 240, 320}));
    EXPECT_EQ(canvas.calls[0].colour, MakeColour(255, 255, 255));
    const auto texts = canvas.All(DrawCall::kText);
    ASSERT_EQ(texts.size(), 4u);
    const char* want[] = {"----------", "사진등록이", "필요합니다.", "----------"};
    // The lines sit 20 pixels apart, with tops at 30, 50, 70 and 90, all starting at x = 28.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(texts[i]->text, want[i]);
        EXPECT_EQ(texts[i]->rect.left, 28);
        EXPECT_EQ(texts[i]->rect.top, 30 + 20 * i);
        EXPECT_EQ(texts[i]->font.face, "굴림체");
        EXPECT_EQ(texts[i]->font.height, 12);
        EXPECT_EQ(texts[i]->font.width, 6);
        EXPECT_EQ(texts[i]->font.weight, 700);
    }
    control_->m_backColor = 0x00336699;  // set without redraw; the next drawing shows it
    canvas.Clear();
    control_->OnDraw(canvas, {0, 0, 240, 320});
    // The property keeps red in the lowest byte: 0x00336699 splits into red 0x99, green 0x66 and
    // blue 0x33, the reverse of the order in which the hex digits read.
    EXPECT_EQ(canvas.calls[0].colour, MakeColour(0x99, 0x66, 0x33));
}

// The 300 by 200 photo is wider than it is high while the bounds are upright, so an equal
// rectangle proves that the proportions are given up to fill the control.
TEST_F(ControlOnSite, PhotoAndFacialImageAreStretchedOverTheBounds) {
    LoadedPhoto(300, 200);
    RecordingCanvas canvas;
    const Rect bounds{0, 0, 240, 320};
    control_->OnDraw(canvas, bounds);
    const DrawCall* img = canvas.First(DrawCall::kImage);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->rect, bounds);
    EXPECT_EQ(img->image.width, 300);
    EXPECT_FALSE(img->smooth);
    // Nothing has been normalized here, yet both states must draw a 120 by 160 image, so a new
    // control already owns a facial image of that size. Clearing the canvas first makes First find
    // this drawing and not the photo's.
    for (int state : {kDisplayAutomatic, kDisplayManual}) {
        control_->m_displayState = state;
        canvas.Clear();
        control_->OnDraw(canvas, bounds);
        img = canvas.First(DrawCall::kImage);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->image.width, 120);
        EXPECT_EQ(img->image.height, 160);
        EXPECT_EQ(img->rect, bounds);
    }
}

// One menu command with the silent flag and the number of message boxes it should cause, 0 or 1.
struct NotLoadedCase {
    int command;
    bool silent;
    size_t messages;
};
class CommandWithNothingLoaded : public ControlOnSite,
                                 public testing::WithParamInterface<NotLoadedCase> {};

TEST_P(CommandWithNothingLoaded, AsksToLoadFirstUnlessSilent) {
    control_->m_silentMode = GetParam().silent;
    control_->OnMenuCommand(GetParam().command);
    // The size check is fatal because the text checks index the first message. In both modes the
    // dialog must stay closed; silence removes the box, not the refusal.
    ASSERT_EQ(site_.messages().size(), GetParam().messages);
    if (GetParam().messages) {
        EXPECT_EQ(site_.messages()[0].text, text::kLoadFirst);
        EXPECT_EQ(site_.messages()[0].caption, "Kestrova");
    }
    EXPECT_EQ(site_.dialogsRun(), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandWithNothingLoaded,
                         testing::Values(NotLoadedCase{resources::kCmdNormalize, false, 1},
                                         NotLoadedCase{resources::kCmdNormalize, true, 0},
                                         NotLoadedCase{resources::kCmdManualNormalize, false, 1},
                                         NotLoadedCase{resources::kCmdManualNormalize, true, 0}));

TEST_F(ControlOnSite, LoadCommandAssessesOnlyOutsideImageModeZero) {
    const std::string path = WriteJpeg("a.jpg");
    // The script holds path by reference, which works because path lives until the end of the
    // test. It hands back the same file for both load commands below.
    site_.SetFileScript([&](const std::string&) { return path; });
    control_->OnMenuCommand(resources::kCmdLoad);
    EXPECT_EQ(site_.lastFilter(), text::kMenuImageFilter);
    EXPECT_EQ(control_->m_inputImageURL, path);
    EXPECT_EQ(control_->m_displayState, kDisplayPhoto);
    // The streamed messages()[0] is evaluated when the check fails, and then the list has an
    // entry, so a passing run does not index an empty list.
    EXPECT_TRUE(site_.messages().empty()) << site_.messages()[0].text;

    control_->m_imageMode = 1;  // assessed at once: nothing normalized in store 1 yet
    control_->OnMenuCommand(resources::kCmdLoad);
    ASSERT_EQ(site_.messages().size(), 1u);
    EXPECT_EQ(site_.messages()[0].text, "정규화가 필요합니다.");
    EXPECT_EQ(control_->m_determinationResultCode, kDeterminationNotAccepted);
}

TEST_F(ControlOnSite, CancelledFileDialogChangesNothing) {
    control_->m_inputImageURL = "keep.jpg";
    // No file script is set on the site, which stands for the operator cancelling. The loop reuses
    // one control, so a change made by one command would also show up in the next round.
    for (int cmd :
         {resources::kCmdLoad, resources::kCmdLoadAndNormalize, resources::kCmdRotationCheck}) {
        control_->OnMenuCommand(cmd);
        EXPECT_EQ(control_->m_inputImageURL, "keep.jpg");
        EXPECT_EQ(control_->m_displayState, kDisplayNothing);
    }
    EXPECT_TRUE(site_.messages().empty());
}

TEST_F(ControlOnSite, RotationCheckShowsPathEvenWhenSilent) {
    const std::string path = WriteJpeg("upright.jpg");
    site_.SetFileScript([&](const std::string&) { return path; });
    control_->m_silentMode = true;
    control_->OnMenuCommand(resources::kCmdRotationCheck);
    ASSERT_EQ(site_.messages().size(), 1u);
    // Compares with the control's own field, so the box must show the path as the control stored
    // it. Silent mode, set above, does not hold this box back, because the path is the command's
    // whole output.
    EXPECT_EQ(site_.messages()[0].text, control_->m_inputImageURL);
    EXPECT_EQ(site_.messages()[0].caption, "Kestrova");
    EXPECT_EQ(control_->m_displayState, kDisplayPhoto);
}

TEST_F(ControlOnSite, AutomaticRunThatCannotLoadSaysSoOnceUnlessSilent) {
    // A missing photo: the load's own box, not the same box a second time.
    control_->m_inputImageURL = (scratch_ / "missing.jpg").string();
    control_->OnCreateWindow();
    ASSERT_EQ(site_.messages().size(), 1u);
    EXPECT_EQ(site_.messages()[0].text, text::kCannotLoad);
    EXPECT_EQ(site_.messages()[0].caption, control_->m_inputImageURL);
    EXPECT_FALSE(control_->m_autoRun);

    site_.ClearMessages();
    // With image mode 3 the run complains twice, first about the mode and then about the file, so
    // the mode is reported without ending the run. The messages are cleared before each step
    // because the site collects them.
    control_->m_imageMode = 3;
    control_->OnCreateWindow();
    ASSERT_EQ(site_.messages().size(), 2u);
    EXPECT_EQ(site_.messages()[0].text, "m_imageMode를 셋팅하여 주시기 바랍니다.");
    EXPECT_EQ(site_.messages()[1].text, text::kCannotLoad);

    site_.ClearMessages();
    control_->m_silentMode = true;
    control_->OnCreateWindow();
    EXPECT_TRUE(site_.messages().empty());

    control_->m_silentMode = false;
    // An empty path is what stops the run. The 7 is a marker put in beforehand: it would be lost
    // if detection recorded an outcome.
    control_->m_inputImageURL.clear();
    control_->m_detectionResultCode = 7;
    control_->OnCreateWindow();
    EXPECT_TRUE(site_.messages().empty());
    EXPECT_EQ(control_->m_detectionResultCode, 7) << "nothing to load: nothing runs";
}

TEST_F(ControlOnSite, AutomaticRunLoadsAndRecordsTheOutcome) {
    control_->m_inputImageURL = WriteJpeg("portrait.jpg");
    control_->m_silentMode = true;  // no dialog when no face is found
    control_->OnCreateWindow();
    EXPECT_FALSE(control_->m_autoRun);
    EXPECT_GE(control_->m_displayState, kDisplayPhoto);
    // Whether the search finds a face in a colour gradient is left open. The test checks that
    // state and code agree: still showing the photo goes with the no-photo code, and a facial
    // image goes with the OK code.
    if (control_->m_displayState == kDisplayPhoto)
        EXPECT_EQ(control_->m_detectionResultCode, kDetectionNoPhoto);
    else
        EXPECT_EQ(control_->m_detectionResultCode, kDetectionOk);
}

TEST_F(ControlOnSite, DoubleClickOpensDialogUnlessSilentAndAlwaysFiresEvent) {
    int fired = 0;
    control_->ConnectDblClick([&] { ++fired; });
    control_->OnLButtonDblClk({5, 5});  // nothing loaded: no dialog
    EXPECT_EQ(site_.dialogsRun(), 0);
    // Three double-clicks in all: nothing loaded, loaded but silent, loaded and not silent. The
    // last one opens the dialog, while the event fires for each, hence one dialog and three
    // events.
    LoadedPhoto(300, 400);
    control_->m_silentMode = true;
    control_->OnLButtonDblClk({5, 5});
    EXPECT_EQ(site_.dialogsRun(), 0);
    control_->m_silentMode = false;
    control_->OnLButtonDblClk({5, 5});
    EXPECT_EQ(site_.dialogsRun(), 1);
    EXPECT_EQ(fired, 3);
}

struct EnlargeCase {
    int w, h, workingW, workingH;
};
class FlowPhotoToEngine : public ControlOnSite, public testing::WithParamInterface<EnlargeCase> {};

// The checks on the enlarged image sit inside the dialog script, because the flow puts a
// differently sized image back into the engine before ManualDlg returns.
TEST_P(FlowPhotoToEngine, SmallPhotosAreEnlargedFourTimes) {
    const EnlargeCase& k = GetParam();
    LoadedPhoto(k.w, k.h);
    int runs = 0;
    // What the engine holds while the dialog runs.
    site_.SetDialogScript([&](DialogModel&) {
        ++runs;
        EXPECT_EQ(GetWorkingImage().width, k.workingW);
        EXPECT_EQ(GetWorkingImage().height, k.workingH);
        // Photo corners land on the working image's corners; kit rows count from the bottom.
        const int f = k.workingW / k.w;
        for (auto [px, kitRow] :
             {std::pair{0, 0}, std::pair{k.w - 1, k.h - 1}, std::pair{k.w / 2, 1}}) {
            const RgbQuad q = control_->m_photo.GetPixelColor(px, kitRow);
            for (int dx : {0, f - 1}) {
                // Each photo pixel becomes an f by f block, and the left and right ends of the
                // block's bottom row are compared. For 200 by 300, f is 4: kit row 0 maps to
                // working row 299 * 4 + 3 = 1199, the last one, and px 199 to columns 796 and 799.
                // With f = 1 both dx values are 0.
                const Rgb& v =
                    GetWorkingImage().colour(px * f + dx, (k.h - 1 - kitRow) * f + f - 1);
                EXPECT_EQ(v, (Rgb{q.red, q.green, q.blue})) << px << "," << kitRow << " +" << dx;
            }
        }
        return DialogResult::kCancel;
    });
    control_->ManualDlg();
    // Without this count the test would pass even if the dialog did not open, since the checks
    // above live in its script.
    EXPECT_EQ(runs, 1);
    // Afterwards the engine holds the photo as loading hands it over: small ones doubled.
    const int doubled = k.w < 240 || k.h < 320 ? 2 : 1;
    EXPECT_EQ(GetWorkingImage().width, doubled * k.w);
    EXPECT_EQ(GetWorkingImage().height, doubled * k.h);
    EXPECT_EQ(Module().engineHolder, control_.get());
}

// The cases sit on the limits: 240 by 320 is left alone, while 239 wide or 319 high is enough to
// enlarge both sides, however long the other one is. So 239 by 1000 becomes 956 by 4000.
INSTANTIATE_TEST_SUITE_P(Sizes, FlowPhotoToEngine,
                         testing::Values(EnlargeCase{200, 300, 800, 1200},
                                         EnlargeCase{240, 320, 240, 320},
                                         EnlargeCase{239, 1000, 956, 4000},
                                         EnlargeCase{400, 319, 1600, 1276}));

// Says which store an accepted image goes to: the control's own for mode 0, shared store 1 or 2
// for modes 1 and 2, none for mode 3. Mode 2 expects store 1 empty although the mode 1 case fills
// it, so in one process the shared stores must not carry over from test to test.
struct StoreCase {
    short imageMode;
    bool own, shared1, shared2, verified;
};
class FlowAccepted : public ControlOnSite, public testing::WithParamInterface<StoreCase> {};

TEST_P(FlowAccepted, TakesFacialImageStoresAndAssessesIt) {
    const StoreCase& k = GetParam();
    LoadedPhoto(300, 400);
    control_->m_imageMode = k.imageMode;
    // A marker that no assessment produced. It must survive in modes 0, 1 and 3; in mode 2
    // verification runs and replaces it with the no-reference code, store 1 being empty.
    control_->m_verificationResultCode = 55;
    site_.SetDialogScript(ClickPupilsThen(Dlg::kSave));
    const int invalidations = site_.invalidations();
    ASSERT_TRUE(control_->ManualDlg());
    EXPECT_EQ(control_->m_displayState, kDisplayManual);
    EXPECT_EQ(control_->m_savedDisplayState, kDisplayManual);
    EXPECT_EQ(control_->m_detectionResultCode, kDetectionNoFace) << "left as it was";
    EXPECT_GT(site_.invalidations(), invalidations);
    EXPECT_EQ(control_->m_ownStore->filled, k.own);
    EXPECT_EQ(Module().sharedStore1->filled, k.shared1);
    EXPECT_EQ(Module().sharedStore2->filled, k.shared2);
    if (k.verified)
        EXPECT_EQ(control_->m_verificationResultCode, kVerificationNoReference);
    else
        EXPECT_EQ(control_->m_verificationResultCode, 55);
    EXPECT_TRUE(control_->m_savedDeterminationCode.has_value());
}

INSTANTIATE_TEST_SUITE_P(ImageModes, FlowAccepted,
                         testing::Values(StoreCase{0, true, false, false, false},
                                         StoreCase{1, false, true, false, false},
                                         StoreCase{2, false, false, true, true},
                                         StoreCase{3, false, false, false, false}));

TEST_F(ControlOnSite, FlowFacialImageIsTheEngineResultTurnedIntoKitRows) {
    LoadedPhoto(300, 400);
    control_->m_silentMode = true;
    control_->m_imageMode = 3;  // no assessment: the image stays as the dialog left it
    site_.SetDialogScript(ClickPupilsThen(Dlg::kSave));
    ASSERT_TRUE(control_->ManualDlg());
    const ColourPlane& result = GetFaceResult(0).colourFacial;
    for (auto [c, r] : {std::pair{0, 0}, std::pair{60, 80}, std::pair{119, 159}}) {
        // The engine counts rows from the top and the kit from the bottom, so engine row 0 is kit
        // row 159 and row 159 is kit row 0. Columns are not mirrored.
        const RgbQuad q = control_->m_facialImage.GetPixelColor(c, 159 - r);
        EXPECT_EQ((Rgb{q.red, q.green, q.blue}), result(c, r)) << c << "," << r;
    }
}

TEST_F(ControlOnSite, FlowAfterTwoResetsKeepsOnlyTheLastRun) {
    LoadedPhoto(300, 400);
    control_->m_imageMode = 3;  // no assessment: the image stays as the last run left it
    int runs = 0;
    std::vector<EnginePoint> rightEyes;
    site_.SetDialogScript([&](DialogModel& m) {
        // Reset makes ManualDlg open the dialog again, so the script runs three times: two resets
        // and then a save. The second click moves each time, to x = 420, 440 and 460, so the runs
        // can be told apart.
        ++runs;
        const DialogResult r = ClickPupilsThen(runs < 3 ? Dlg::kReset : Dlg::kSave, {200, 250},
                                               {400 + 20 * runs, 260})(m);
        // Read inside the script, because the next run overwrites the engine's result 0.
        rightEyes.push_back(GetFaceResult(0).rightEye);
        return r;
    });
    ASSERT_TRUE(control_->ManualDlg());
    ASSERT_EQ(runs, 3);
    EXPECT_NE(rightEyes[0], rightEyes[2]);
    EXPECT_EQ(GetFaceResult(0).rightEye, rightEyes[2]);
    const Rgb v = GetFaceResult(0).colourFacial(60, 80);
    // RgbQuad lists blue first, hence the swapped order. Engine row 80 is kit row 159 - 80 = 79.
    EXPECT_EQ(control_->m_facialImage.GetPixelColor(60, 79), (RgbQuad{v.blue, v.green, v.red, 0}));
    EXPECT_EQ(control_->m_displayState, kDisplayManual);
}

TEST_F(ControlOnSite, CancelledFlowLeavesTheControlAsItWas) {
    LoadedPhoto(300, 400);
    control_->m_determinationResultCode = kDeterminationSymmetry;
    const RgbQuad before = control_->m_photo.GetPixelColor(10, 10);
    // Covers both ways to end without a result: the Cancel button and a site with no dialog
    // script. Both rounds use the same control, so the second also relies on the first having left
    // everything in place.
    for (auto script : {ClickPupilsThen(Dlg::kCancel), HeadlessSite::DialogScript{}}) {
        site_.SetDialogScript(script);
        EXPECT_FALSE(control_->ManualDlg());
        EXPECT_EQ(control_->m_displayState, kDisplayPhoto);
        EXPECT_EQ(control_->m_detectionResultCode, kDetectionNoFace);
        EXPECT_EQ(control_->m_determinationResultCode, kDeterminationSymmetry);
        EXPECT_EQ(control_->m_photo.GetPixelColor(10, 10), before);
        EXPECT_FALSE(control_->m_ownStore->filled);
    }
}

TEST_F(ControlOnSite, FlowOnTinyAndExtremePhotosCompletes) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{3000, 2}, std::pair{2, 2000}}) {
        LoadedPhoto(w, h);
        control_->m_silentMode = true;
        // Opens a separate dialog on the same photo just to learn where the picture is shown,
        // since that depends on the photo's shape and the clicks must land inside it. The lambda
        // destroys it before the real flow starts.
        const Rect area = [&] {
            Dlg probe(&control_->m_photo, nullptr);
            RecordingCanvas screen;
            probe.OnInitDialog(screen);
            return probe.PictureArea();
        }();
        const Point a{area.left + 1, area.top + 1};
        // The right and bottom edges lie outside the area, so this is one pixel in from the last.
        // At width 3 it gives left + 1, the same x as a; at width 4 it gives left + 2. Hence the
        // limit of more than 3 below.
        const Point b{area.right - 2, area.bottom - 2};
        site_.SetDialogScript(ClickPupilsThen(Dlg::kSave, a, b));
        const bool saved = control_->ManualDlg();
        // A photo thinner than a few shown pixels leaves no room for two distinct clicks.
        EXPECT_EQ(saved, area.Width() > 3 && area.Height() > 3) << w << "x" << h;
        if (saved) {
            EXPECT_EQ(control_->m_displayState, kDisplayManual) << w << "x" << h;
        }
    }
}

// A method called as a script host calls it.
Variant Call(CActiveKestrovaCtrl& control, const char* name) {
    // Looks the name up first and then invokes by dispatch id without arguments. An unknown name
    // fails the test through EXPECT, as a function with a return value cannot use ASSERT, and
    // yields a default Variant.
    const DispatchMember* m = FindMember(name);
    Variant result;
    EXPECT_NE(m, nullptr) << name;
    if (m) {
        EXPECT_EQ(Invoke(control, m->dispid, InvokeKind::kMethod, {}, &result), DispatchError::kOk)
            << name;
    }
    return result;
}

// Flattens an image to three bytes per pixel in kit row order, leaving out the fourth byte of
// RgbQuad. The copy stays valid when the control later replaces its image.
std::vector<uint8_t> Pixels(const KitImage& image) {
    std::vector<uint8_t> out;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const RgbQuad q = image.GetPixelColor(x, y);
            out.insert(out.end(), {q.red, q.green, q.blue});
        }
    return out;
}

struct FlowEndCase {
    const char* name;
    int button;
};
class AutomaticRunAfterTheFlow : public ControlOnSite,
                                 public testing::WithParamInterface<FlowEndCase> {};

// A saved facial JPEG is taken over as it is: the automatic run must give exactly that again
// once the operator has saved or cancelled the dialog, which worked on a photo four times as large.
TEST_P(AutomaticRunAfterTheFlow, GivesWhatItGaveBeforeTheDialog) {
    const std::string path = (scratch_ / "face.jpg").string();
    {
        KitImage face = Photo(120, 160);
        face.SetJpegQuality(99);
        ASSERT_TRUE(face.Save(path));
        const uint8_t mark[] = {0x62, 0x1F};
        // The mark is added after saving, because Save writes the file itself. It is what sets
        // this file apart from an ordinary small photo.
        ASSERT_TRUE(WriteFacialInfo(path, mark));
    }
    control_->m_silentMode = true;
    control_->m_inputImageURL = path;
    ASSERT_TRUE(Call(*control_, "ImageLoadURL").AsBool());
    ASSERT_TRUE(Call(*control_, "MakeFacialImage").AsBool());
    const std::vector<uint8_t> before = Pixels(control_->m_facialImage);

    site_.SetDialogScript(ClickPupilsThen(GetParam().button, {250, 200}, {400, 200}));
    EXPECT_EQ(Call(*control_, "ManualDlg").AsBool(), GetParam().button == Dlg::kSave);
    EXPECT_EQ(site_.dialogsRun(), 1);

    ASSERT_TRUE(Call(*control_, "MakeFacialImage").AsBool());
    EXPECT_EQ(control_->m_detectionResultCode, kDetectionOk);
    EXPECT_EQ(control_->m_displayState, kDisplayAutomatic);
    // Compared inside EXPECT_TRUE so that a mismatch prints the sentence below and not two lists
    // of 57,600 bytes.
    EXPECT_TRUE(Pixels(control_->m_facialImage) == before)
        << "the facial image differs from the one made before the dialog";
    // Here the engine must hold the file at its own size. Neither the 480 by 640 image used for
    // the dialog nor the doubled 240 by 320 one may remain.
    EXPECT_EQ(GetWorkingImage().width, 120);
    EXPECT_EQ(GetWorkingImage().height, 160);
}

// The last argument names the tests after the cases. GoogleTest accepts letters and digits there
// and needs each name to be unique.
INSTANTIATE_TEST_SUITE_P(Endings, AutomaticRunAfterTheFlow,
                         testing::Values(FlowEndCase{"Saved", Dlg::kSave},
                                         FlowEndCase{"Cancelled", Dlg::kCancel}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same for a real portrait that the automatic search normalizes: small, so that loading
// doubles it and the dialog works on it four times enlarged.
TEST_F(ControlOnSite, AutomaticSearchAfterTheFlowFindsTheSameFace) {
    KESTROVA_REQUIRE_SHARED_DATA();
    std::ifstream csv(test::SharedDataDir() / "idphotos.csv");
    std::string line;
    // Drops the header line of the list. In the rows that follow, the file name is the text before
    // the first comma.
    std::getline(csv, line);
    control_->m_silentMode = true;
    std::vector<uint8_t> before;
    // The order of the conditions matters: getline comes last, so no further row is read once a
    // face has been found or twelve rows were tried.
    for (int tried = 0; tried < 12 && before.empty() && std::getline(csv, line); ++tried) {
        KitImage full;
        ASSERT_TRUE(full.Load((test::SharedDataDir() / line.substr(0, line.find(','))).string()));
        // Every other pixel in both directions.
        KitImage half;
        // Rounding down keeps 2 * x and 2 * y inside the full image: a width of 301 gives 150
        // columns, the last one read from x = 298.
        ASSERT_TRUE(half.Create(full.Width() / 2, full.Height() / 2));
        for (int y = 0; y < half.Height(); ++y)
            for (int x = 0; x < half.Width(); ++x)
                half.SetPixelColor(x, y, full.GetPixelColor(2 * x, 2 * y));
        // Skips portraits that are still large enough not to be enlarged, as they would not
        // exercise the change of scale. They count towards the twelve tries all the same.
        if (half.Width() >= 240 && half.Height() >= 320) continue;
        const std::string path = (scratch_ / "portrait.jpg").string();
        ASSERT_TRUE(half.Save(path));
        control_->m_inputImageURL = path;
        ASSERT_TRUE(Call(*control_, "ImageLoadURL").AsBool());
        if (Call(*control_, "MakeFacialImage").AsBool()) before = Pixels(control_->m_facialImage);
    }
    if (before.empty()) GTEST_SKIP() << "no face found in the first small ID photos";

    // Both rounds are compared with the image made before any dialog was opened, so a trace left
    // by the cancelled round would also show in the saved one.
    for (int button : {Dlg::kCancel, Dlg::kSave}) {
        site_.SetDialogScript(ClickPupilsThen(button, {250, 200}, {400, 200}));
        Call(*control_, "ManualDlg");
        ASSERT_TRUE(Call(*control_, "MakeFacialImage").AsBool()) << "button " << button;
        EXPECT_TRUE(Pixels(control_->m_facialImage) == before)
            << "another face than before the dialog, after button " << button;
    }
}

// Unlike the menu command, which asks the user to load a photo first, a direct call reports the
// lack of one through its return value alone, even though silent mode is off.
TEST_F(ControlOnSite, ManualDlgOnNewControlReturnsFalseSilently) {
    EXPECT_FALSE(control_->ManualDlg());
    EXPECT_EQ(site_.dialogsRun(), 0);
    EXPECT_TRUE(site_.messages().empty());
}

}  // namespace
}  // namespace kestrova
