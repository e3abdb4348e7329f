// The photo-registration control: its properties, methods and state. A host creates it, sets its
// properties, gives it a Site, and calls its methods on one thread. Every method reports through
// its return value and the result-code properties; nothing throws across this interface.
//
// The method bodies live in one file per concern: CActiveKestrovaCtrl.cpp (construction,
// properties, small methods), FacialImagePipeline.cpp, Assessment.cpp, ImageLoading.cpp,
// ImageSaving.cpp, Display.cpp and ManualFlow.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "control/FacialStore.h"
#include "control/Interfaces.h"
#include "control/Site.h"
#include "imaging/KitImage.h"

namespace kestrova {

// Result codes.
constexpr short kDetectionOk = 0;
constexpr short kDetectionNoPhoto = -1001;  // nothing loaded, or loading started
constexpr short kDetectionNoFace = -1002;   // photo loaded, no facial image made automatically
constexpr short kDeterminationOk = 0;
constexpr short kDeterminationNotAccepted = -2002;
constexpr short kDeterminationBackground = -2003;
constexpr short kDeterminationSymmetry = -2004;
constexpr short kDeterminationCrown = -2005;
constexpr short kVerificationNoReference = -3002;  // shared store 1 empty
constexpr short kVerificationNoProbe = -3003;      // shared store 2 empty

// Display states.
constexpr int kDisplayNothing = -1;
constexpr int kDisplayPhoto = 0;
constexpr int kDisplayAutomatic = 1;
constexpr int kDisplayManual = 2;

// The built-in default server address of ServerIP and WebServerIP (a build setting).
#ifndef KESTROVA_DEFAULT_HOST
#define KESTROVA_DEFAULT_HOST "127.0.0.1"
#endif

class CActiveKestrovaCtrl {
  public:
    CActiveKestrovaCtrl();
    ~CActiveKestrovaCtrl();
    CActiveKestrovaCtrl(const CActiveKestrovaCtrl&) = delete;
    CActiveKestrovaCtrl& operator=(const CActiveKestrovaCtrl&) = delete;

    // The host's site; null means a silent site that cancels every dialog.
    void SetSite(Site* site) { m_site = site; }
    Site& site();

    // ---- Methods (dispatch 33 to 41, -552) ----
    bool ImageLoadURL();
    bool ImageSaveURL();
    short Determination();
    bool MakeFacialImage();
    int32_t VerifyFacialImage();
    std::string CommonDlg();
    bool ManualDlg();
    std::string RotationCheck(const std::string& srcImagePath);
    short IsNormalizedImage() const { return m_normalizedImage ? 1 : 0; }
    void AboutBox();

    // ---- Members other parts call ----
    // Hands the photo to the engine as the automatic run searches it (small photos doubled, a
    // normalized facial image at its size) and makes this control the engine holder; sets the
    // display state to 0.
    void PassPhotoToEngine();
    // The same without touching the display state; false (nothing changed) when there is no
    // photo or no memory for it.
    bool GivePhotoToEngine();
    void StoreFacialImage(short selector);
    // The control's own assessment of the selected facial store (used by the manual flow).
    short AssessFacialImage();
    // The manual normalization flow; true when the operator confirmed.
    bool ManualNormalizationFlow();
    // After the manual flow: the engine holds this control's photo again as PassPhotoToEngine
    // gives it, the display state untouched.
    void GiveBackPhoto();
    FacialStore* SelectedStore(short selector);

    // ---- Display and commands ----
    void OnDraw(Canvas& canvas, const Rect& bounds);
    // Window creation: the automatic load, normalization and assessment when InputImageURL is set.
    void OnCreateWindow();
    void OnLButtonDblClk(Point at);
    // Right click: true when the context menu may open (MenuMode).
    bool WantsContextMenu() const { return m_menuMode; }
    // The items of the context menu (menu resource 209, its first popup), in order.
    std::vector<MenuItemInfo> ContextMenu() const;
    // Runs a context-menu command by its menu item id.
    void OnMenuCommand(int commandId);

    // ---- Event and verbs ----
    // DblClick (dispatch -601, no arguments): hosts connect handlers; the display code fires it
    // after the control's own double-click handling. Handlers run in the order they connected;
    // one may disconnect itself or others while it runs.
    uint32_t ConnectDblClick(std::function<void()> handler);  // a cookie, never 0
    bool DisconnectDblClick(uint32_t cookie);                 // false for an unknown cookie
    void FireDblClick();
    // Verbs: primary (0) and show (-1) succeed and do nothing; properties (-7) opens the property
    // page modally through the site. False for another verb, or when no page is available.
    bool DoVerb(int verb);
    // Makes the property page model for a control; installed by the code that provides the page.
    // By default (and after installing null) the verb opens CActiveKestrovaPropPage over the
    // dispatch table, already filled from the properties.
    using PropertyPageFactory = std::unique_ptr<DialogModel> (*)(CActiveKestrovaCtrl&);
    static void SetPropertyPageFactory(PropertyPageFactory factory);

    // Once a host set a safety option (safe for untrusted callers or data), local files are read
    // and written only where PathConfinement.h allows; there is no way back for this control.
    void ConfineLocalFiles() { m_confined = true; }
    bool IsConfined() const { return m_confined; }
    // Remembers a file the operator picked in the open-file dialog: a confined control may read
    // it (and write its upright copy) wherever it lies.
    void NoteChosenFile(const std::string& path);

    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

    // ---- Properties (dispatch 1 to 32) ----
    short m_imageMode = 0;
    std::string m_inputImageURL;
    std::string m_outputImageURL;
    short m_determinationResultCode = 0;
    std::string m_serverIP = KESTROVA_DEFAULT_HOST;
    std::string m_loginID;
    std::string m_loginPW;
    bool m_silentMode = false;
    bool m_menuMode = true;
    // The precise mode (PrecisePupils, DISPID 42): second chances and the pupil model's eye
    // centres beyond the described face search and eye finding. Not in the persisted stream,
    // whose 32 properties stay those of version 1.0; property bags carry it by name.
    bool m_precisePupils = false;
    uint32_t m_backColor = 0xFFFFFF;  // OLE_COLOR
    short m_detectionResultCode = 0;
    short m_verificationResultCode = 0;
    std::string m_webServerIP = KESTROVA_DEFAULT_HOST;
    std::string m_webServerPort = "8080";
    std::string m_GYNO;
    std::string m_DIV;
    std::string m_SUNO;
    std::string m_JISOCD;
    std::string m_LCSNO;
    std::string m_downloadProgram;
    std::string m_uploadProgram;
    std::string m_fileName;
    std::string m_upDiv;
    std::string m_userID;
    std::string m_extParam[5];
    short m_determinationResultScore = 0;
    short m_determinationThresholdLow = 70;
    short m_determinationThresholdHigh = 92;

    // ---- Instance state ----
    KitImage m_photo;
    KitImage m_facialImage;  // 120 x 160, 24 bits
    KitImage m_photoCopy;
    KitImage m_facialImageCopy;
    short m_savedDetectionCode = kDetectionNoPhoto;
    std::optional<short> m_savedDeterminationCode;  // not set until the first manual normalization
    int m_savedDisplayState = kDisplayNothing;
    int m_displayState = kDisplayNothing;
    bool m_normalizedImage = false;
    // The last ImageLoadURL succeeded: the photo is the one the registration at hand asked for.
    // After a failed load the control still holds (and shows) the photo before it.
    bool m_photoLoaded = false;
    // The facial image was made, taken over or normalized by hand from that photo. Only then does
    // ImageSaveURL deliver it: after a failed or faceless load it still shows the previous
    // person. Cleared when a load starts.
    bool m_facialImageOfPhoto = false;
    bool m_autoRun = false;
    std::unique_ptr<FacialStore> m_ownStore;
    // Why the last ImageLoadURL or ImageSaveURL answered FALSE, for people ("the server answered
    // HTTP 404", "empty file (0 bytes)", the system's reason for a file); empty after a success.
    // The message boxes stay as they are; this is for hosts that print the reason.
    std::string m_lastFailure;
    // The last ImageLoadURL, MakeFacialImage, Determination or VerifyFacialImage stopped because
    // memory ran out (m_lastFailure says where): its FALSE or code is not a verdict on the photo.
    bool m_outOfMemory = false;
    // The last ImageLoadURL showed the "cannot load" box itself, so window creation need not
    // show the same box again.
    bool m_cannotLoadShown = false;

  private:
    bool MakeFacialImageRun();
    // Records a std::bad_alloc caught in a method (during names the work) and ends its wait
    // cursor.
    void NoteOutOfMemory(const char* during);

    Site* m_site = nullptr;
    ShownTextSite m_shownSite;  // what site() hands out: m_site with visible control characters
    bool m_modified = false;
    bool m_confined = false;
    std::set<std::string> m_chosenFiles;  // canonical paths
    std::vector<std::pair<uint32_t, std::function<void()>>> m_dblClickHandlers;
    uint32_t m_nextDblClickCookie = 1;
};

}  // namespace kestrova
