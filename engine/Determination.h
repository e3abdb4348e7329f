// The determination run: corrects a facial image in place, scores it and runs the four suitability
// checks, leaving the outcome in engine-wide results that the control reads right after the run.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Plane.h"

namespace kestrova {

// Engine results of the last DetermineFacialImage run. They keep their values between runs and
// mean something only right after one.
extern int32_t g_nDeterminationScore;  // face score / 100, truncated toward zero: -50..100
extern uint8_t g_bFramingOk;           // 1 when CheckFraming passed, else 0
extern uint8_t g_bSymmetryOk;          // 1 when CheckSymmetry passed, else 0
extern uint8_t g_bBackgroundOk;        // 1 when CheckBackground passed, else 0
extern uint8_t g_bCrownOk;             // 1 when CheckCrown passed, else 0

// facial: 120 x 160 cells, column first (cell (x, y) at x * 160 + y, row 0 the top), red, green,
// blue; read and rewritten with the brightness-corrected, top-blended image. Writes the debug copy
// of the image as received first (below); failing to write it changes nothing else.
// Fills the five results above. Returns true; false only when facial is null (results untouched).
bool DetermineFacialImage(Rgb* facial);

// The debug copy: every run writes the facial image as received (for each column, each row, red,
// green, blue: 57 600 bytes) to "D_Test.raw" in this folder; nothing is written while the folder
// is empty. The copy is owner-only (0600), written beside the old one and renamed over it, never
// through a symbolic link; an existing file of another user or with more than one link is left
// alone. When it cannot be written the run goes on without it.
void SetDebugCopyFolder(const std::string& folder);
const std::string& DebugCopyFolder();
constexpr const char* kDebugCopyName = "D_Test.raw";
// Writes the debug copy of facial now; true when all of it was written.
bool WriteDebugCopy(const Rgb* facial);

// ---- From engine results to the control's score and code --------------------------------------
struct DeterminationFlags {
    bool framing = true;
    bool background = true;
    bool symmetry = true;
    bool crown = true;
    bool all() const { return framing && background && symmetry && crown; }
};

// How the engine score is adjusted before the penalties.
enum class DeterminationAdjust {
    kLift,         // 85 up to below High with every check passed becomes High
    kManualLower,  // after a hand-made normalization: score + High - 100, no lift
};

struct DeterminationOutcome {
    int32_t score = 0;  // after adjustment and penalties; may fall below 0
    short code = 0;     // one of the kDeterminationCode constants below
};

constexpr short kDeterminationCodeAccepted = 0;
constexpr short kDeterminationCodeNotAccepted = -2002;  // low score, framing, or no facial image
constexpr short kDeterminationCodeBackground = -2003;
constexpr short kDeterminationCodeSymmetry = -2004;
constexpr short kDeterminationCodeCrown = -2005;

// The lift (or the manual lowering), then 10 off for each failed check in the order framing,
// background, symmetry, crown (the last failed one names the code), -2002 below 75, then the
// thresholds: at or above high accepted, at or below low -2002, between them the check's code or
// -2002. Arithmetic in 32 bits, so extreme thresholds cannot wrap the score.
DeterminationOutcome ScoreDetermination(int32_t engineScore, const DeterminationFlags& flags,
                                        int32_t low, int32_t high, DeterminationAdjust adjust);

}  // namespace kestrova
