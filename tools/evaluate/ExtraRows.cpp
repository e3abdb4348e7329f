#include "tools/evaluate/ExtraRows.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "control/CActiveKestrovaCtrl.h"
#include "engine/Determination.h"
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
};

// The strict run: ImageLoadURL and MakeFacialImage, as `kestrova register` without --auto.
Outcome Strict(const std::string& file) {
    CActiveKestrovaCtrl ctrl;
    HeadlessSite site(false);
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_inputImageURL = file;
    Outcome o;
    o.face = ctrl.ImageLoadURL() && ctrl.MakeFacialImage();
    // The turned passes run only when the upright one gave no candidate.
    o.turnedPass = FaceCandidateCount() > 0 && FaceCandidates()[0].rotationPass != 0;
    if (o.face) {
        ctrl.Determination();
        o.accepted = ctrl.m_determinationResultCode == kDeterminationOk;
        o.score = ctrl.m_determinationResultScore;
    }
    return o;
}

// The lenient run of window creation: load, the lenient search, the assessment.
Outcome Lenient(const std::string& file) {
    CActiveKestrovaCtrl ctrl;
    HeadlessSite site(false);
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_inputImageURL = file;
    ctrl.OnCreateWindow();
    Outcome o;
    o.face = ctrl.m_photo.IsValid() && ctrl.m_detectionResultCode == kDetectionOk;
    o.accepted = o.face && ctrl.m_determinationResultCode == kDeterminationOk;
    o.score = ctrl.m_determinationResultScore;
    return o;
}

std::string Share(int n, int d) {
    char b[48];
    std::snprintf(b, sizeof b, "%d (%.1f %%)", n, d ? 100.0 * n / d : 0.0);
    return b;
}

}  // namespace

void TurnedRows(const std::vector<RowPhoto>& idPhotos, const std::string& scratch,
                const std::vector<Peer>& peers) {
    if (idPhotos.empty()) return;
    struct Tally {
        int photos = 0, strictFace = 0, strictTurnedPass = 0, strictAccepted = 0,
            lenientAccepted = 0;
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
            const Outcome s = Strict(file), l = Lenient(file);
            std::vector<bool> peerFace;
            for (const Peer& peer : peers)
                peerFace.push_back(peer.findsFace(file));
            for (const std::string& set : {p.set, std::string("all")}) {
                Tally& t = rows[{set, degrees}];
                t.peerFace.resize(peers.size(), 0);
                ++t.photos;
                t.strictFace += s.face;
                t.strictTurnedPass += s.face && s.turnedPass;
                t.strictAccepted += s.accepted;
                t.lenientAccepted += l.accepted;
                for (std::size_t k = 0; k < peers.size(); ++k)
                    t.peerFace[k] += peerFace[k];
            }
        }
    }
    std::error_code ec;
    fs::remove(file, ec);
    std::printf(
        "\nID photos turned (strict run: a facial image made, and accepted; lenient run: "
        "accepted; of the strict faces, those from the +-10 degree passes):\n\n| set | turned | "
        "photos | strict: a face | strict: +-10 pass | strict: accepted | lenient: accepted |");
    for (const Peer& peer : peers)
        std::printf(" %s: a face |", peer.name.c_str());
    std::printf("\n|---|---|---|---|---|---|---|");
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
            for (int n : t.peerFace)
                std::printf(" %s |", Share(n, t.photos).c_str());
            std::printf("\n");
        }
}

void LenientRows(const std::vector<RowPhoto>& nonfaces) {
    if (nonfaces.empty()) return;
    int photos = 0, face = 0, accepted = 0;
    std::vector<int> scores;
    for (const RowPhoto& p : nonfaces) {
        const Outcome l = Lenient(p.file);
        ++photos;
        face += l.face;
        accepted += l.accepted;
        if (l.accepted) scores.push_back(l.score);
    }
    std::printf(
        "\nNon-face photos in the lenient run: %d photos, a facial image for %s, accepted by "
        "Determination %s",
        photos, Share(face, photos).c_str(), Share(accepted, photos).c_str());
    if (!scores.empty()) {
        std::printf(" (scores");
        for (int s : scores)
            std::printf(" %d", s);
        std::printf(")");
    }
    std::printf("\n");
}

}  // namespace kestrova::evaluate
