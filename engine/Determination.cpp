// The determination run and the mapping of its results to a score and a code. The debug copy is
// a person's face: it is written owner-only and never through a link someone else planted.
#include "engine/Determination.h"

#include <sys/stat.h>

#include <vector>

#include "base/FileSafety.h"
#include "engine/Assessment.h"
#include "engine/Engine.h"
#include "engine/Suitability.h"

namespace kestrova {

int32_t g_nDeterminationScore = 0;
uint8_t g_bFramingOk = 0;
uint8_t g_bSymmetryOk = 0;
uint8_t g_bBackgroundOk = 0;
uint8_t g_bCrownOk = 0;

namespace {
std::string& DebugFolder() {
    static std::string folder;
    return folder;
}
}  // namespace

void SetDebugCopyFolder(const std::string& folder) {
    DebugFolder() = folder;
}
const std::string& DebugCopyFolder() {
    return DebugFolder();
}

bool WriteDebugCopy(const Rgb* facial) {
    // Never the current folder: a copy of a person's face does not belong in a checkout.
    const std::string& folder = DebugFolder();
    if (folder.empty()) return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(kAssessWidth) * kAssessHeight * 3);
    for (int i = 0; i < kAssessWidth * kAssessHeight; ++i) {
        bytes.push_back(facial[i].red);
        bytes.push_back(facial[i].green);
        bytes.push_back(facial[i].blue);
    }
    // Owner-only whatever the umask; a file someone else planted, or a second name of another
    // file, is left alone. A debug copy need not survive a crash, so it is not flushed.
    const SafeWriteOptions options{.mode = S_IRUSR | S_IWUSR,
                                   .applyUmask = false,
                                   .keepMode = false,
                                   .durable = false,
                                   .existing = ExistingFile::kOwnSingleLink};
    return WriteFileSafely(folder + "/" + kDebugCopyName, bytes, options);
}

bool DetermineFacialImage(Rgb* facial) {
    if (!facial) return false;
    constexpr int W = kAssessWidth, H = kAssessHeight;
    WriteDebugCopy(facial);  // best effort: a missing copy changes nothing else

    AssessmentPlanes& p = AllocAssessmentPlanes(W, H);
    ColourPlane image(W, H);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            const Rgb c = facial[x * H + y];
            image(x, y) = c;
            p.grey(x, y) = uint8_t((int(c.red) + int(c.green) + int(c.blue)) / 3);
        }
    StretchContrast(W, H, nullptr, p.stretched, p.grey);
    ScaleColourByStretch(W, H, image, p.grey, p.stretched, p.colour);
    image = p.colour;
    EdgeMagnitude(W, H, p.stretched, p.edge);
    BlendTopBand(W, H, image, p.edge);
    ColourEdgeMagnitude(W, H, image, p.edge);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y)
            facial[x * H + y] = image(x, y);

    int32_t faceScore = 0;
    ComputeFaceScore(facial, faceScore);
    g_nDeterminationScore = faceScore / 100;
    g_bBackgroundOk = CheckBackground(W, H, p.edge, p.grey) ? 1 : 0;
    g_bSymmetryOk = CheckSymmetry(W, H, p.grey, p.edge) ? 1 : 0;
    g_bCrownOk = CheckCrown(W, H, p.colour, p.grey, p.edge) ? 1 : 0;
    g_bFramingOk = CheckFraming(W, H, p.edge) ? 1 : 0;
    FreeAssessmentPlanes(W, H);
    return true;
}

DeterminationOutcome ScoreDetermination(int32_t engineScore, const DeterminationFlags& flags,
                                        int32_t low, int32_t high, DeterminationAdjust adjust) {
    DeterminationOutcome out;
    out.score = engineScore;
    if (adjust == DeterminationAdjust::kManualLower) {
        out.score += high - 100;
    } else if (out.score >= 85 && out.score < high && flags.all()) {
        out.score = high;
    }
    if (!flags.framing) {
        out.score -= 10;
        out.code = kDeterminationCodeNotAccepted;
    }
    if (!flags.background) {
        out.score -= 10;
        out.code = kDeterminationCodeBackground;
    }
    if (!flags.symmetry) {
        out.score -= 10;
        out.code = kDeterminationCodeSymmetry;
    }
    if (!flags.crown) {
        out.score -= 10;
        out.code = kDeterminationCodeCrown;
    }
    if (out.score < 75) out.code = kDeterminationCodeNotAccepted;
    if (out.score >= high) {
        out.code = kDeterminationCodeAccepted;
    } else if (out.score <= low) {
        out.code = kDeterminationCodeNotAccepted;
    } else if (out.code == kDeterminationCodeAccepted) {
        out.code = kDeterminationCodeNotAccepted;
    }
    return out;
}

}  // namespace kestrova
