// The diagnostics of a registration as the command line prints them: one "diagnostics" object in
// the JSON of `register` (and of every `batch` row), and flat columns of the batch report.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/Diagnostics.h"
#include "hosts/cli/CliJson.h"

namespace kestrova {
class CActiveKestrovaCtrl;
}

namespace kestrova::cli {

// The measures of the control's current facial image, read from the engine after Determination.
// Requires a facial image made by MakeFacialImage (automatically, or taken over from a photo that
// already is one: that counts as one face with the layout's eyes).
FaceDiagnostics MeasureDiagnostics(const CActiveKestrovaCtrl& ctrl);

// {"eye_distance_px":..,"sharpness":{"laplacian_variance":..,"blurred":..},
//  "exposure":{"mean":..,"clipped_share":..,"clipped_dark":..,"clipped_bright":..,
//              "verdict":".."},"roll_degrees":..,"faces_seen":..,
//  "colour":{"grey":..,"chroma":..,"cast_a":..,"cast_b":..}}
std::string DiagnosticsJson(const FaceDiagnostics& d);

// The report columns that carry the diagnostics, appended to `base`.
std::vector<const char*> WithDiagnosticsColumns(std::vector<const char*> base);
// Fills those columns of a report row from a register answer's "diagnostics" object; leaves them
// alone when the answer has none.
void AddDiagnosticsCells(const JsonObject& answer, std::map<std::string, std::string>& cells);

}  // namespace kestrova::cli
