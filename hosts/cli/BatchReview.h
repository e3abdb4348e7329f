// The review page of a batch (--html): one self-contained HTML file that shows each photo's
// thumbnail beside its facial image (both as data: URIs), the verdict, the failed checks and the
// diagnostics' flags, with a filter by verdict and by check. The filter can also be set from the
// page's address (#verdict=rejected&check=crown), so a link can point at one selection.
#pragma once

#include <string>
#include <vector>

#include "hosts/cli/BatchReport.h"

namespace kestrova::cli::batch {

// The verdict of a row: "error", "no face", "accepted" or "rejected".
std::string Verdict(const Row& row);

// The flags of a row's diagnostics as an operator reads them ("blurred", "under-exposed",
// "small face", ...), from the thresholds the diagnostics use.
std::vector<std::string> DiagnosticFlags(const Row& row);

// Writes the page for these rows (in order) through a temporary file; the reason on failure.
bool WriteReview(const std::string& path, const std::vector<const Row*>& rows, std::string& error);

}  // namespace kestrova::cli::batch
