// The determination run: corrects a facial image in place, scores it and runs the four suitability
// checks, leaving the outcome in engine-wide results that the control reads right after the run.
#pragma once

#include <cstdint>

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
// blue; read and rewritten with the brightness-corrected, top-blended image. Writes a debug copy
// of the image as received (see Determination.cpp); failing to write it changes nothing else.
// Fills the five results above. Returns true; false only when facial is null (results untouched).
bool DetermineFacialImage(Rgb* facial);

}  // namespace kestrova
