// The determination run and the mapping of its results to a score and a code. The debug copy is
// a person's face: it is written owner-only and never through a link someone else planted.
#include "engine/Determination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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
    const std::string& folder = DebugFolder();
    std::string path = folder.empty() ? std::string(kDebugCopyName) : folder + "/" + kDebugCopyName;

    // O_NOFOLLOW refuses a planted link, O_NONBLOCK keeps a planted FIFO from hanging the run.
    // The old content is cut off after writing rather than by O_TRUNC: ext4 flushes a file
    // truncated to zero and rewritten when it is closed, which costs milliseconds on every run.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = regular;
    // A file left from an earlier run keeps its mode through O_CREAT; narrow it to the owner.
    if (ok && (st.st_mode & 0077) != 0) ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    size_t done = 0;
    if (ok) {
        std::vector<uint8_t> bytes;
        bytes.reserve(size_t(kAssessWidth) * kAssessHeight * 3);
        for (int i = 0; i < kAssessWidth * kAssessHeight; ++i) {
            bytes.push_back(facial[i].red);
            bytes.push_back(facial[i].green);
            bytes.push_back(facial[i].blue);
        }
        while (ok && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                ok = false;
            else
                done += size_t(n);
        }
    }
    // Whatever was written replaces all of the older content.
    if (regular && ::ftruncate(fd, off_t(done)) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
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
