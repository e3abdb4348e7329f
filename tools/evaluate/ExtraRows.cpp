#include "tools/evaluate/ExtraRows.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "control/CActiveKestrovaCtrl.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "engine/FaceSearch.h"
#include "hosts/cli/HeadlessSite.h"
#include "imaging/KitImage.h"

namespace fs = std::filesystem;

namespace kestrova::evaluate {

namespace {

struct Outcome {
    bool face = false;        // a facial image was made
    bool accepted = false;    // and Determination accepted it
    int score = 0;            // DeterminationResultScore
    bool turnedPass = false;  // the candidates came from the +-10 degree passes
    int uprightTurn = -1;     // precise mode: the turn that set the photo upright for the face
    int chance = 0;           // precise mode: the second chance that gave the face (SecondChance)
};

// The turn (degrees clockwise) by which the precise mode's last run set the photo upright, or -1
// when its face came from the photo as it was.
int UprightTurn() {
    const FacialImageRunRecord& r = LastFacialImageRun();
    return r.secondChance == SecondChance::kTurned ? r.turn : -1;
}

// The strict run: ImageLoadURL and MakeFacialImage, as `kestrova register` without --auto.
Outcome Strict(const std::string& file, bool precise) {
    CActiveKestrovaCtrl ctrl;
    HeadlessSite site(false);
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_precisePupils = precise;
    ctrl.m_inputImageURL = file;
    Outcome o;
    o.face = ctrl.ImageLoadURL() && ctrl.MakeFacialImage();
    // The turned passes run only when the upright one gave no candidate.
    o.turnedPass = FaceCandidateCount() > 0 && FaceCandidates()[0].rotationPass != 0;
    if (o.face) o.uprightTurn = UprightTurn();
    if (o.face) o.chance = int(LastFacialImageRun().secondChance);
    if (o.face) {
        ctrl.Determination();
        o.accepted = ctrl.m_determinationResultCode == kDeterminationOk;
        o.score = ctrl.m_determinationResultScore;
    }
    return o;
}

// The lenient run of window creation: load, the lenient search, the assessment.
Outcome Lenient(const std::string& file, bool precise) {
    CActiveKestrovaCtrl ctrl;
    HeadlessSite site(false);
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_precisePupils = precise;
    ctrl.m_inputImageURL = file;
    ctrl.OnCreateWindow();
    Outcome o;
    o.face = ctrl.m_photo.IsValid() && ctrl.m_detectionResultCode == kDetectionOk;
    o.accepted = o.face && ctrl.m_determinationResultCode == kDeterminationOk;
    o.score = ctrl.m_determinationResultScore;
    if (o.face) o.uprightTurn = UprightTurn();
    if (o.face) o.chance = int(LastFacialImageRun().secondChance);
    return o;
}

std::string Share(int n, int d) {
    char b[48];
    std::snprintf(b, sizeof b, "%d (%.1f %%)", n, d ? 100.0 * n / d : 0.0);
    return b;
}

}  // namespace

void TurnedRows(const std::vector<RowPhoto>& idPhotos, const std::string& scratch,
                const std::vector<Peer>& peers, bool precise) {
    if (idPhotos.empty()) return;
    struct Tally {
        int photos = 0, strictFace = 0, strictTurnedPass = 0, strictAccepted = 0,
            lenientAccepted = 0;
        // Precise mode: faces set upright by its turned search (strict faces, strict accepted,
        // lenient accepted), counted apart from the others.
        int strictUpright = 0, strictUprightAccepted = 0, lenientUprightAccepted = 0;
        int lenientAcceptedBy[7] = {0, 0, 0, 0,
                                    0, 0, 0};  // lenient accepted, not upright, by chance
        std::vector<int> peerFace;
    };
    std::map<std::pair<std::string, int>, Tally> rows;  // (set, degrees); set "all" for every set
    const std::string file = scratch + "/turned.jpg";
    for (const RowPhoto& p : idPhotos) {
        KitImage photo;
        if (!photo.Load(p.file)) {
            std::fprintf(stderr, "kestrova_evaluate: cannot load %s\n", p.file.c_str());
            continue;
        }
        for (int degrees : {90, 180, 270}) {
            KitImage turned = photo;
            const bool ok = degrees == 90    ? turned.Rotate(90)
                            : degrees == 180 ? turned.Rotate180()
                                             : turned.Rotate(-90);
            turned.SetJpegQuality(95);
            if (!ok || !turned.Save(file)) {
                std::fprintf(stderr, "kestrova_evaluate: cannot turn %s\n", p.file.c_str());
                continue;
            }
            const Outcome s = Strict(file, precise), l = Lenient(file, precise);
            // Set upright: the turn the run found undoes the one made here.
            const bool sUp = s.uprightTurn >= 0 && (s.uprightTurn + degrees) % 360 == 0;
            const bool lUp = l.uprightTurn >= 0 && (l.uprightTurn + degrees) % 360 == 0;
            std::vector<bool> peerFace;
            for (const Peer& peer : peers)
                peerFace.push_back(peer.findsFace(file));
            for (const std::string& set : {p.set, std::string("all")}) {
                Tally& t = rows[{set, degrees}];
                t.peerFace.resize(peers.size(), 0);
                ++t.photos;
                t.strictFace += s.face && !sUp;
                t.strictTurnedPass += s.face && !sUp && s.turnedPass;
                t.strictAccepted += s.accepted && !sUp;
                t.lenientAccepted += l.accepted && !lUp;
                if (l.accepted && !lUp) ++t.lenientAcceptedBy[std::clamp(l.chance, 0, 6)];
                t.strictUpright += s.face && sUp;
                t.strictUprightAccepted += s.accepted && sUp;
                t.lenientUprightAccepted += l.accepted && lUp;
                for (std::size_t k = 0; k < peers.size(); ++k)
                    t.peerFace[k] += peerFace[k];
            }
        }
    }
    std::error_code ec;
    fs::remove(file, ec);
    std::printf(
        "\nID photos turned, %s mode (strict run: a facial image made, and accepted; lenient "
        "run: accepted; of the strict faces, those from the +-10 degree passes%s):\n\n| set | "
        "turned | photos | strict: a face | strict: +-10 pass | strict: accepted | lenient: "
        "accepted |",
        precise ? "precise" : "described",
        precise ? "; not counted there: the faces that the turned search set upright, as a face "
                  "made / strict accepted / lenient accepted"
                : "");
    if (precise) std::printf(" set upright |");
    for (const Peer& peer : peers)
        std::printf(" %s: a face |", peer.name.c_str());
    std::printf("\n|---|---|---|---|---|---|---|");
    if (precise) std::printf("---|");
    for (std::size_t k = 0; k < peers.size(); ++k)
        std::printf("---|");
    std::printf("\n");
    for (const char* set : {"webmorph", "yale", "caltech", "all"})
        for (int degrees : {90, 180, 270}) {
            auto it = rows.find({set, degrees});
            if (it == rows.end()) continue;
            const Tally& t = it->second;
            std::printf("| %s | %d | %d | %s | %d | %s | %s |", set, degrees, t.photos,
                        Share(t.strictFace, t.photos).c_str(), t.strictTurnedPass,
                        Share(t.strictAccepted, t.photos).c_str(),
                        Share(t.lenientAccepted, t.photos).c_str());
            if (precise)
                std::printf(" %d / %d / %d |", t.strictUpright, t.strictUprightAccepted,
                            t.lenientUprightAccepted);
            for (int n : t.peerFace)
                std::printf(" %s |", Share(n, t.photos).c_str());
            std::printf("\n");
        }
    if (!precise) return;
    // Where the precise mode's lenient run takes a turned face, by the step that gave it.
    std::printf(
        "\nLenient accepted in the precise mode, not set upright, by second chance (none / "
        "window pair / larger image / turned photo / relit photo / tilted photo / bordered "
        "photo):");
    for (int degrees : {90, 180, 270}) {
        auto it = rows.find({"all", degrees});
        if (it == rows.end()) continue;
        const int* by = it->second.lenientAcceptedBy;
        std::printf(" %d: %d / %d / %d / %d / %d / %d / %d;", degrees, by[0], by[1], by[2], by[3],
                    by[4], by[5], by[6]);
    }
    std::printf("\n");
}

void LenientRows(const std::vector<RowPhoto>& nonfaces, bool precise) {
    if (nonfaces.empty()) return;
    int photos = 0, face = 0, accepted = 0;
    std::vector<int> scores;
    for (const RowPhoto& p : nonfaces) {
        const Outcome l = Lenient(p.file, precise);
        ++photos;
        face += l.face;
        accepted += l.accepted;
        if (l.accepted) scores.push_back(l.score);
    }
    std::printf(
        "\nNon-face photos in the lenient run, %s mode: %d photos, a facial image for %s, "
        "accepted by Determination %s",
        precise ? "precise" : "described", photos, Share(face, photos).c_str(),
        Share(accepted, photos).c_str());
    if (!scores.empty()) {
        std::printf(" (scores");
        for (int s : scores)
            std::printf(" %d", s);
        std::printf(")");
    }
    std::printf("\n");
}

}  // namespace kestrova::evaluate
