// The control object's life: construction state, the shared facial stores, the small methods,
// the DblClick event, the verbs and the safety answers.
#include <gtest/gtest.h>

#include <map>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/ObjectSafety.h"
#include "dialogs/AboutDialogModel.h"
#include "dialogs/PropertyPage.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova {
namespace {

TEST(ControlConstruction, StartsWithNothingLoaded) {
    CActiveKestrovaCtrl c;
    EXPECT_EQ(c.m_displayState, kDisplayNothing);
    EXPECT_EQ(c.m_savedDisplayState, kDisplayNothing);
    EXPECT_EQ(c.m_savedDetectionCode, kDetectionNoPhoto);
    EXPECT_FALSE(c.m_savedDeterminationCode.has_value());
    EXPECT_FALSE(c.m_normalizedImage);
    EXPECT_FALSE(c.m_autoRun);
    EXPECT_EQ(c.m_facialImage.Width(), 120);
    EXPECT_EQ(c.m_facialImage.Height(), 160);
    EXPECT_EQ(c.m_facialImage.BitsPerPixel(), 24);
    EXPECT_EQ(c.m_facialImageCopy.Width(), 120);
    EXPECT_FALSE(c.m_photo.IsValid());
    ASSERT_NE(c.m_ownStore, nullptr);
    EXPECT_FALSE(c.m_ownStore->filled);
    EXPECT_FALSE(c.IsModified());
    // SelectedStore maps 0 to the control's own store and 1 and 2 to the module's two shared
    // stores. An index on either side of that range, such as -1 or 3, gives null.
    EXPECT_EQ(c.SelectedStore(0), c.m_ownStore.get());
    EXPECT_EQ(c.SelectedStore(1), Module().sharedStore1);
    EXPECT_EQ(c.SelectedStore(2), Module().sharedStore2);
    EXPECT_EQ(c.SelectedStore(3), nullptr);
    EXPECT_EQ(c.SelectedStore(-1), nullptr);
}

TEST(SharedStores, EveryNewInstanceClearsBothFlagsAndKeepsCells) {
    CActiveKestrovaCtrl first;
    // The shared stores are read only after first exists, because constructing a control is what
    // allocates them.
    FacialStore* s1 = Module().sharedStore1;
    FacialStore* s2 = Module().sharedStore2;
    ASSERT_TRUE(s1 && s2);
    // Both flags and one cell are set by hand so that the next construction has something to clear
    // or keep. A new control resets the filled flags and does not wipe the pixels.
    s1->filled = true;
    s2->filled = true;
    s1->at(3, 4) = Rgb{1, 2, 3};
    {
        CActiveKestrovaCtrl second;
        EXPECT_EQ(Module().sharedStore1, s1) << "a later instance re-allocated store 1";
        EXPECT_FALSE(s1->filled);
        EXPECT_FALSE(s2->filled);
        EXPECT_EQ(s1->at(3, 4), (Rgb{1, 2, 3})) << "the cells must stay";
        // The flag is raised again while second is still alive, so the check after this scope
        // tells a destructor that clears it from one that leaves it alone.
        s1->filled = true;
    }
    // Destroying an instance leaves the shared stores for the others.
    EXPECT_EQ(Module().sharedStore1, s1);
    EXPECT_TRUE(s1->filled);
}

// The shared flag belongs to the module and not to one control. Setting it for first and then
// constructing second drops it, so first has to answer that there is no reference although nothing
// was called on first in between.
TEST(SharedStores, SecondInstanceMakesVerificationWantTheReferenceAgain) {
    HeadlessSite site(false);
    CActiveKestrovaCtrl first;
    first.SetSite(&site);
    first.m_silentMode = true;
    Module().sharedStore1->filled = true;  // a reference facial image was made with ImageMode 1
    CActiveKestrovaCtrl second;
    EXPECT_EQ(first.VerifyFacialImage(), kVerificationNoReference);
    EXPECT_EQ(first.m_verificationResultCode, kVerificationNoReference);
}

TEST(SharedStores, ReleasedExactlyOnce) {
    { CActiveKestrovaCtrl c; }
    ASSERT_NE(Module().sharedStore1, nullptr);
    // The release counter is module-wide and earlier tests in the process may have raised it, so
    // only the difference counts. Two calls in a row add just one: the first nulls both pointers
    // and the second finds nothing to release.
    const int before = Module().storeReleases;
    ReleaseSharedStores();
    ReleaseSharedStores();
    EXPECT_EQ(Module().storeReleases, before + 1);
    EXPECT_EQ(Module().sharedStore1, nullptr);
    EXPECT_EQ(Module().sharedStore2, nullptr);
    { CActiveKestrovaCtrl again; }  // a later control allocates them anew
    EXPECT_NE(Module().sharedStore1, nullptr);
}

// With nothing loaded ManualDlg answers without involving the user: the site records no message,
// no dialog and no wait.
TEST(ManualDlg, NothingLoadedAnswersFalseSilently) {
    HeadlessSite site(false);
    CActiveKestrovaCtrl c;
    c.SetSite(&site);
    EXPECT_FALSE(c.ManualDlg());
    EXPECT_TRUE(site.messages().empty());
    EXPECT_EQ(site.dialogsRun(), 0);
    EXPECT_EQ(site.waitCount(), 0);
}

TEST(IsNormalizedImage, FollowsTheFlagOnly) {
    CActiveKestrovaCtrl c;
    EXPECT_EQ(c.IsNormalizedImage(), 0);
    c.m_normalizedImage = true;
    EXPECT_EQ(c.IsNormalizedImage(), 1);
}

TEST(AboutBox, RunsTheAboutModelThroughTheSiteEvenWhenSilent) {
    HeadlessSite site(false);
    std::string caption, text, ok;
    int templateId = 0, icon = 0;
    // The site calls this script in place of showing a dialog, while AboutBox is still running.
    // The texts are copied into locals and compared after the call, so the checks do not need the
    // model to outlive the dialog.
    site.SetDialogScript([&](DialogModel& d) {
        templateId = d.TemplateId();
        auto* about = dynamic_cast<CAboutDialogModel*>(&d);
        // A model of another type is cancelled before it is used as an about box. The captured
        // strings then stay empty and the comparisons below fail, with no null pointer being
        // followed.
        if (!about) return DialogResult::kCancel;
        caption = about->Caption();
        text = about->Text();
        ok = about->OkButtonText();
        icon = about->IconId();
        about->OnOk();
        EXPECT_TRUE(about->IsClosed());
        return DialogResult::kOk;
    });
    CActiveKestrovaCtrl c;
    c.SetSite(&site);
    c.m_silentMode = true;
    // The result starts as text so that an empty value afterwards proves Invoke overwrote it.
    Variant r = Variant::String("untouched");
    ASSERT_EQ(Invoke(c, kDispidAboutBox, InvokeKind::kMethod, {}, &r), DispatchError::kOk);
    EXPECT_TRUE(r.IsEmpty()) << "AboutBox returns nothing";
    EXPECT_EQ(site.dialogsRun(), 1);
    EXPECT_EQ(site.dialogTemplates(), std::vector<int>{1});
    EXPECT_EQ(templateId, 1);
    EXPECT_EQ(caption, "About ActiveKestrova Control");
    EXPECT_EQ(text, "ActiveKestrova Control, Version 1.0");
    EXPECT_EQ(ok, "OK");
    EXPECT_EQ(icon, CAboutDialogModel::kIconId);
    EXPECT_TRUE(site.messages().empty());
}

// Disconnecting during a fire must take effect at once. The first handler removes the second, so
// one fire records 1 and 3, and the third is still reached although the set of handlers changed on
// the way.
TEST(DblClick, HandlersRunInOrderAndMayDisconnectWhileFiring) {
    CActiveKestrovaCtrl c;
    std::vector<int> calls;
    // Declared before the first handler because that lambda captures it by reference and reads it
    // only when the event fires, by which time it holds the second connection's id.
    uint32_t second = 0;
    const uint32_t first = c.ConnectDblClick([&] {
        calls.push_back(1);
        c.DisconnectDblClick(second);  // the second must then not run
    });
    second = c.ConnectDblClick([&] { calls.push_back(2); });
    const uint32_t third = c.ConnectDblClick([&] { calls.push_back(3); });
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    c.FireDblClick();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    EXPECT_FALSE(c.DisconnectDblClick(second)) << "disconnected twice";
    EXPECT_TRUE(c.DisconnectDblClick(first));
    EXPECT_TRUE(c.DisconnectDblClick(third));
    calls.clear();
    c.FireDblClick();
    EXPECT_TRUE(calls.empty());
}

class FakePropertyPage final : public DialogModel {
  public:
    int TemplateId() const override { return 200; }
};

TEST(Verbs, PropertiesVerbRunsAnInstalledPageModally) {
    HeadlessSite site(false);
    int seenTemplate = 0;
    site.SetDialogScript([&](DialogModel& d) {
        seenTemplate = d.TemplateId();
        return DialogResult::kOk;
    });
    CActiveKestrovaCtrl c;
    c.SetSite(&site);
    // Verbs 0 and -1 succeed without opening a dialog and -3 is refused. The dialog count of 0
    // below covers these three calls, so they must come before the properties verb.
    EXPECT_TRUE(c.DoVerb(0));
    EXPECT_TRUE(c.DoVerb(-1));
    EXPECT_FALSE(c.DoVerb(-3)) << "an unknown verb succeeded";
    EXPECT_EQ(site.dialogsRun(), 0);

    // The factory is a static setting and not part of c. It has to be put back to null at the end,
    // or tests that run later in this process would get the fake page.
    CActiveKestrovaCtrl::SetPropertyPageFactory(
        [](CActiveKestrovaCtrl&) -> std::unique_ptr<DialogModel> {
            return std::make_unique<FakePropertyPage>();
        });
    EXPECT_TRUE(c.DoVerb(-7));
    EXPECT_EQ(site.dialogsRun(), 1);
    EXPECT_EQ(seenTemplate, 200);
    CActiveKestrovaCtrl::SetPropertyPageFactory(nullptr);
}

TEST(Verbs, DefaultPropertyPageShowsTheValuesAndWritesOnlyWhatChanged) {
    HeadlessSite site(false);
    std::map<int, std::string> shown;
    CActiveKestrovaPropPage::ApplyOutcome outcome;
    site.SetDialogScript([&](DialogModel& d) {
        auto* page = dynamic_cast<CActiveKestrovaPropPage*>(&d);
        if (!page) return DialogResult::kCancel;
        for (const auto& f : CActiveKestrovaPropPage::kFields)
            shown[f.id] = page->FieldText(f.id);
        // One field is edited and then applied, so the outcome must count one write even though
        // the page shows many fields. The texts were read before this edit, so shown holds the
        // values the page opened with.
        page->EditField(207, "operator");  // LoginID
        outcome = page->Apply();
        return DialogResult::kOk;
    });
    // Null selects the built-in page. It is set here as well, so the test does not depend on what
    // ran before it.
    CActiveKestrovaCtrl::SetPropertyPageFactory(nullptr);
    CActiveKestrovaCtrl c;
    c.SetSite(&site);
    c.m_inputImageURL = "photo.jpg";
    ASSERT_TRUE(c.DoVerb(-7));
    ASSERT_EQ(site.dialogsRun(), 1) << "the default page did not open";
    EXPECT_EQ(shown[214], "0");         // ImageMode
    EXPECT_EQ(shown[215], "0");         // SilentMode
    EXPECT_EQ(shown[216], "1");         // MenuMode
    EXPECT_EQ(shown[218], "8080");      // WebServerPort
    EXPECT_EQ(shown[212], "16777215");  // BackColor
    EXPECT_EQ(shown[210], "photo.jpg");
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(outcome.written, 1);
    EXPECT_EQ(c.m_loginID, "operator");
    EXPECT_TRUE(c.IsModified());
    EXPECT_EQ(c.m_imageMode, 0);
}

TEST(DispatchPropertyAccess, NumbersWidenAndOutOfRangeWritesNothing) {
    CActiveKestrovaCtrl c;
    DispatchPropertyAccess access(c);
    EXPECT_EQ(access.GetNumber("MenuMode"), 1);
    EXPECT_EQ(access.GetNumber("backcolor"), 0xFFFFFF);
    // With the top bit set, a signed 32-bit reading would turn this colour negative. Widened as
    // unsigned it stays 2147483653.
    c.m_backColor = 0x80000005;
    EXPECT_EQ(access.GetNumber("BackColor"), 0x80000005LL) << "colours are unsigned";
    // 40000 does not fit a short, whose largest value is 32767, so the field keeps 0 and the
    // control is not marked modified.
    access.SetNumber("ImageMode", 40000);
    EXPECT_EQ(c.m_imageMode, 0);
    EXPECT_FALSE(c.IsModified());
    access.SetNumber("SilentMode", 5);
    EXPECT_TRUE(c.m_silentMode);
    EXPECT_TRUE(c.IsModified());
    // An unknown name is ignored on a put and reads as empty text.
    access.SetText("NoSuchProperty", "x");
    EXPECT_EQ(access.GetText("NoSuchProperty"), "");
    EXPECT_EQ(access.GetText("ManualDlg"), "") << "a method is no property";
}

struct SafetySetCase {
    uint32_t mask;
    uint32_t enabled;
    HResult want;
};

TEST(ObjectSafety, AnswersForEveryInterfaceTheControlHas) {
    for (const Guid* iid : {&kIID_IUnknown, &kIID_IDispatch, &kDIID_DActiveKestrova,
                            &kIID_IObjectSafety, &kIID_IPersistStream, &kIID_IPersistPropertyBag,
                            &kIID_IOleObject, &kIID_IConnectionPoint}) {
        uint32_t supported = 0, enabled = 0;
        EXPECT_EQ(GetInterfaceSafetyOptions(*iid, &supported, &enabled), kS_OK) << to_string(*iid);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, 3u);
    }
    // A call succeeds when the mask stays within the supported bits, 3, and the bits it selects
    // are on in enabled. Mask 1 with enabled 3 passes because bit 2 is outside the mask; mask 3
    // with enabled 1 fails because it asks to switch bit 2 off; mask 4 fails because that bit is
    // not supported.
    const SafetySetCase cases[] = {
        {0, 0, kS_OK},   {1, 1, kS_OK},
        {2, 2, kS_OK},   {3, 3, kS_OK},
        {1, 3, kS_OK},   {3, 1, kE_FAIL},
        {1, 0, kE_FAIL}, {4, 4, kE_FAIL},
        {7, 7, kE_FAIL}, {0x80000000u, 0xFFFFFFFFu, kE_FAIL},
    };
    for (const SafetySetCase& c : cases)
        EXPECT_EQ(SetInterfaceSafetyOptions(kIID_IDispatch, c.mask, c.enabled), c.want)
            << "mask " << c.mask << " enabled " << c.enabled;
}

TEST(ObjectSafety, OtherInterfaceIsNotSupported) {
    const Guid other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Starting at 9 shows that the refusal also writes zeros to both outputs.
    uint32_t supported = 9, enabled = 9;
    EXPECT_EQ(GetInterfaceSafetyOptions(other, &supported, &enabled), kE_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(SetInterfaceSafetyOptions(other, 1, 1), kE_NOINTERFACE);
    EXPECT_EQ(GetInterfaceSafetyOptions(kIID_IDispatch, nullptr, &enabled), kE_POINTER);
}

TEST(Guid, TextRoundTripsAndRejectsMalformed) {
    EXPECT_EQ(to_string(kIID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    Guid g;
    // Lower-case digits are accepted on input, while to_string writes upper case.
    ASSERT_TRUE(ParseGuid("{4dd3d5e7-ffb0-4cbb-9141-899cf04f0916}", g));
    EXPECT_EQ(g, kCLSID_ActiveKestrova);
    // Broken in turn: empty text, no braces, one digit short, an underscore where the fourth dash
    // belongs, and a G that is no hex digit.
    for (const char* bad :
         {"", "4DD3D5E7-FFB0-4CBB-9141-899CF04F0916", "{4DD3D5E7-FFB0-4CBB-9141-899CF04F091}",
          "{4DD3D5E7-FFB0-4CBB-9141_899CF04F0916}", "{4DD3D5E7-FFB0-4CBB-9141-899CF04F091G}"})
        EXPECT_FALSE(ParseGuid(bad, g)) << bad;
}

}  // namespace
}  // namespace kestrova
