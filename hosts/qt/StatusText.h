// The words of kestrova-gui's status bar: what the control found and decided, from its result
// codes ("검출됨 · 적합 (점수 92)"), instead of the codes themselves.
#pragma once

#include <QString>
#include <optional>

namespace kestrova::qt {

struct ControlStatus {
    // The control's display state (kDisplayNothing, kDisplayPhoto, kDisplayAutomatic,
    // kDisplayManual) where the host can see it; a control reached through the module does not
    // tell, and the codes alone then decide.
    std::optional<int> displayState = std::nullopt;
    int detectionCode = 0;      // DetectionResultCode
    int determinationCode = 0;  // DeterminationResultCode
    int score = 0;              // DeterminationResultScore
    int verificationCode = 0;   // VerificationResultCode
    // For a facial image made automatically by a linked control: whether the precise mode's pupil
    // model placed its pupils, and the turn (degrees clockwise) that set the photo upright for it.
    bool precisePupils = false;
    int turn = 0;
};

// Parts joined by " · ": the detection ("사진 없음", "검출됨", "미검출", "수동 정규화"), then,
// once there is a facial image, the determination with its score ("판정 전" before any), then
// the verification when one has been made. A facial image whose pupils the precise mode placed
// says so ("정밀 동공"), and one found in the turned photo says the turn ("90° 회전"). Without the
// display state, all codes 0 read "결과 없음" (nothing loaded, or nothing run yet), and an
// assessment despite a detection code other than 0 means a facial image made by hand. A code
// outside the documented ones is shown as a number, so that nothing is hidden.
QString StatusText(const ControlStatus& status);

}  // namespace kestrova::qt
