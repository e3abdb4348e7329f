// kestrova_evaluate: measures face finding and eye finding on the val photos of the shared face
// data through the control as `kestrova register` drives it (ModuleStartup, CActiveKestrovaCtrl on
// a HeadlessSite, SilentMode, ImageLoadURL, MakeFacialImage), and, in the same run on the same
// photos, two established detectors as measuring sticks: OpenCV's Haar face and eye cascades and
// dlib's HOG face detector with its 68-point shape predictor (when the tool was built with them;
// tools/evaluate/setup.sh installs them). The peers get the same working image the engine gets
// (small photos doubled), so every system sees the same pixels.
//
// It also scores the classifier itself: the stage score of the true eye pair's patch against
// wrong pairs (eyebrows, nostrils, shifted pupils, the other dark spots), and the determination
// face score of facial images made from the true eye centres.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "engine/EyeFinding.h"
#include "engine/FaceClassifier.h"
#include "engine/FaceSearch.h"
#include "hosts/cli/HeadlessSite.h"
#include "hosts/cli/ModelFile.h"
#include "tools/evaluate/ExtraRows.h"
#include "tools/trainer/TrainerImage.h"

#ifdef KESTROVA_EVAL_PEERS
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Eyes {
    double lx = 0, ly = 0, rx = 0, ry = 0;
    // Nose tip offset from the eye midpoint along the eye line, in eye distances (NAN unknown).
    double turn = NAN;
    double Distance() const { return std::hypot(rx - lx, ry - ly); }
    void SetNose(double nx, double ny) {
        const double dx = rx - lx, dy = ry - ly, d2 = dx * dx + dy * dy;
        if (d2 > 0) turn = ((nx - (lx + rx) / 2) * dx + (ny - (ly + ry) / 2) * dy) / d2;
    }
};

// 0 frontal, 1 turned (the nose more than a quarter eye distance off), 2 not known.
int Pose(const Eyes& e) {
    if (std::isnan(e.turn)) return 2;
    return std::fabs(e.turn) > 0.25 ? 1 : 0;
}
const char* const kPoseNames[3] = {"frontal", "turned", "pose unknown"};

struct PhotoCase {
    std::string set;  // helen, afw, crops, webmorph, yale, caltech, nonfaces
    std::string path;
    std::vector<Eyes> faces;  // annotated, photo pixels
};

struct Found {
    bool any = false;
    Eyes eyes;      // photo pixels
    int count = 0;  // faces reported (false faces on non-face photos)
    double ms = 0;
    // The product's own readouts: Determination accepted the photo; the precise mode's second
    // chance that gave the face; the pair in working pixels and the intake factor, for the true
    // eyes' place in the facial image.
    bool accepted = false;
    SecondChance chance = SecondChance::kNone;
    double wlx = 0, wly = 0, wrx = 0, wry = 0;
    int factor = 0;
};

std::vector<PhotoCase> LoadCases(const std::string& data, const std::string& split, int limit) {
    std::vector<PhotoCase> cases;
    std::map<std::string, std::size_t> index;
    std::map<std::string, int> perSet;
    auto add = [&](const std::string& set, const std::string& path, const Eyes* e) {
        auto it = index.find(path);
        if (it == index.end()) {
            if (limit > 0 && perSet[set] >= limit) return;
            ++perSet[set];
            index[path] = cases.size();
            cases.push_back({set, path, {}});
            it = index.find(path);
        }
        if (e) cases[it->second].faces.push_back(*e);
    };
    auto read = [&](const std::string& name, bool faces) {
        std::ifstream in(data + "/" + name);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            auto f = trainer::SplitCsvLine(line);
            if (f.size() < 2) continue;
            // "select": the tenth of train that the trainer leaves out, for choosing models.
            if (split == "select" ? f[1] != "train" || !trainer::InSelectionPart(f[0])
                                  : f[1] != split)
                continue;
            std::string set = faces ? (f[0].rfind("crops/", 0) == 0 ? "crops" : "") : "nonfaces";
            if (faces && f[0].rfind("idphotos/", 0) == 0 && f.size() >= 8) set = f[7];
            if (set.empty()) set = f[0].find("/helen/") != std::string::npos ? "helen" : "afw";
            if (faces && f.size() >= 6) {
                Eyes e{std::stod(f[2]), std::stod(f[3]), std::stod(f[4]), std::stod(f[5])};
                // The known misplaced marks are all in train; val is measured whole.
                if (set == "crops" && split == "select" && trainer::CropEyesOffFace(e.ly, e.ry))
                    continue;
                if (set == "crops" && f.size() >= 8) {
                    e.SetNose(std::stod(f[6]), std::stod(f[7]));
                } else if (name == "portraits.csv" && f.size() >= 7) {
                    std::ifstream pts(data + "/" + f[6]);
                    double x = 0, y = 0;
                    for (int k = 0; k <= 30 && (pts >> x >> y); ++k)
                        if (k == 30) e.SetNose(x, y);
                }
                add(set, f[0], &e);
            } else if (!faces) {
                add(set, f[0], nullptr);
            }
        }
    };
    read("portraits.csv", true);
    read("crops.csv", true);
    read("idphotos.csv", true);
    read("nonfaces.csv", false);
    return cases;
}

// Worst-eye error of a result against the annotated face it matches best (infinity without one).
double EyeError(const Found& f, const PhotoCase& c) {
    if (!f.any) return INFINITY;
    double best = INFINITY;
    for (const Eyes& t : c.faces) {
        const double d = t.Distance();
        if (d <= 0) continue;
        const double el = std::hypot(f.eyes.lx - t.lx, f.eyes.ly - t.ly);
        const double er = std::hypot(f.eyes.rx - t.rx, f.eyes.ry - t.ry);
        best = std::min(best, std::max(el, er) / d);
    }
    return best;
}

// A result is on a face when its eye midpoint is within half an eye distance of an annotated
// face's and its eye distance is within a factor of two of the annotated one.
bool OnAFace(const Found& f, const PhotoCase& c) {
    if (!f.any) return false;
    for (const Eyes& t : c.faces) {
        const double d = t.Distance();
        const double mx = (f.eyes.lx + f.eyes.rx) / 2 - (t.lx + t.rx) / 2;
        const double my = (f.eyes.ly + f.eyes.ry) / 2 - (t.ly + t.ry) / 2;
        const double k = f.eyes.Distance() / d;
        if (std::hypot(mx, my) <= 0.5 * d && k >= 0.5 && k <= 2) return true;
    }
    return false;
}

// Where the true eyes t (photo pixels) land in the 120 x 160 facial image that the found pair made:
// both within one pixel of (44, 80) and (76, 80).
bool EyesOnTheLayout(const Found& f, const Eyes& t) {
    const int k = f.factor;
    const double dx = f.wrx - f.wlx, dy = f.wry - f.wly, d = std::hypot(dx, dy);
    if (k < 1 || d <= 0) return false;
    // The facial image spans 56/15 eye distances across and 5 down, the eye midpoint at its
    // centre; pixel i's two samples average at 2i + 0.5 of 2W.
    const double mx = (f.wlx + f.wrx) / 2, my = (f.wly + f.wry) / 2;
    auto at = [&](double px, double py, double wantX) {
        const double x = (px + 0.5) * k - 0.5 - mx, y = (py + 0.5) * k - 0.5 - my;
        const double along = (x * dx + y * dy) / d, across = (y * dx - x * dy) / d;
        const double i = 59.75 + along * 120 / (56.0 / 15 * d), j = 79.75 + across * 160 / (5 * d);
        return std::hypot(i - wantX, j - 80) <= 1.0;
    };
    return at(t.lx, t.ly, 44) && at(t.rx, t.ry, 76);
}

struct Tally {
    int photos = 0;
    int found = 0;
    int within[3] = {0, 0, 0};  // 0.05, 0.10, 0.25
    long falseFaces = 0;
    int accepted = 0;  // Determination accepted the photo
    int layout = 0;    // the true eyes within a pixel of their places in the facial image
    // Faces (false faces on non-face photos) per second chance.
    long chances[7] = {0, 0, 0, 0, 0, 0, 0};
    double ms = 0;
    std::vector<double> times;
    void Add(const Found& f, const PhotoCase& c) {
        ++photos;
        ms += f.ms;
        times.push_back(f.ms);
        accepted += f.accepted;
        if (f.any) chances[int(f.chance)] += f.count;
        if (c.faces.empty()) {
            falseFaces += f.count;
            return;
        }
        if (OnAFace(f, c)) ++found;
        const double e = EyeError(f, c);
        if (e <= 0.05) ++within[0];
        if (e <= 0.10) ++within[1];
        if (e <= 0.25) ++within[2];
        if (f.factor > 0)
            for (const Eyes& t : c.faces)
                if (EyesOnTheLayout(f, t)) {
                    ++layout;
                    break;
                }
    }
};

// Working-image scale of the intake: photos narrower than 240 or lower than 320 are doubled.
int IntakeFactor(int w, int h) {
    return (w < 240 || h < 320) ? 2 : 1;
}
double ToPhoto(double v, int k) {
    return (v + 0.5) / k - 0.5;
}
double ToWorking(double v, int k) {
    return (v + 0.5) * k - 0.5;
}

// ---- The product ---------------------------------------------------------------------------

struct ClassifierStats {
    long trueFaces = 0;
    long trueAll = 0;      // true pair patches that pass every stage
    double trueScore = 0;  // sum of stage scores
    long wrongPairs = 0;
    long wrongAll = 0;
    double wrongScore = 0;
    long trueBeatsWrong = 0;      // faces whose true pair scores above every wrong pair
    long trueOnly = 0;            // faces whose true pair passes every stage and no wrong pair does
    std::vector<int> faceScores;  // determination face score x 100 of true-eye facial images
    long poseFaces[3] = {0, 0, 0};
    long poseAll[3] = {0, 0, 0};
};

// How far the search's own upright windows near each face get through the cascade (the engine
// state after a run: the upright detection image and the run's start size).
constexpr int kReachBuckets = 9;
const char* const kReachNames[kReachBuckets] = {"no scan window near",
                                                "pre-filter rejects all",
                                                "all fail stage 1",
                                                "best 1",
                                                "best 2-10",
                                                "best 11-25",
                                                "best 26-40",
                                                "best 41-49",
                                                "a window passes all 50"};
struct ReachTally {
    long faces[3][kReachBuckets] = {};
    long aligned[3][kReachBuckets] = {};  // only the windows the trainer takes as a face's own
};

// The window a model was trained to meet a face with (kestrova_trainer's --window-side and
// --eye-row): its side in eye distances, the eye row as a share of the side.
double gWindowSide = 2.0, gEyeRow = 0.25;

int ReachBucket(int near, int prefilter, int best, int stages) {
    if (near == 0) return 0;
    if (prefilter == 0) return 1;
    if (best == 0) return 2;
    if (best == 1) return 3;
    if (best <= 10) return 4;
    if (best <= 25) return 5;
    if (best <= 40) return 6;
    return best < stages ? 7 : 8;
}

void WindowReach(const PhotoCase& c, int k, ReachTally& rt) {
    const DetectionImage& d = GetDetectionImage();
    const int W = d.width, H = d.height;
    if (W < 1 || H < 1 || d.image.width() < W) return;
    Int32Plane integral(W, H);
    IntegralImage(W, H, d.image, integral);
    const double r = d.scaleRatio / 100000.0;
    const int stages = GetFaceClassifier().stageCount();
    for (const Eyes& t : c.faces) {
        const double D = t.Distance() * k * r;
        const double fx = ((t.lx + t.rx) / 2 * k + 0.5) * r - 0.5,
                     fy = ((t.ly + t.ry) / 2 * k + 0.5) * r - 0.5 + D / 2;
        int near = 0, prefilter = 0, best = -1;
        int nearA = 0, prefilterA = 0, bestA = -1;
        const double side = gWindowSide * D;  // the ideal window
        const double ix = fx - side / 2, iy = fy - D / 2 - gEyeRow * side;
        for (int s = 36; s < 4 * W / 5 && s < 4 * H / 5; s = s * 110 / 100) {
            if (s < 1.1 * D || s > 2.8 * D) continue;
            const int step = std::max(s / 12, 1);
            for (int x = s / 3; x < W - s / 3 - s; x += step)
                for (int y = s / 3; y < H - s / 3 - s; y += step) {
                    if (std::hypot(x + s / 2.0 - fx, y + s / 2.0 - fy) >= 0.3 * 2 * D) continue;
                    const bool aligned = s >= 0.93 * side && s <= 1.08 * side &&
                                         std::fabs(x - ix) <= 0.05 * s &&
                                         std::fabs(y - iy) <= 0.05 * s;
                    ++near;
                    nearA += aligned;
                    if (!PreFilterPasses(x, y, s, integral)) continue;
                    ++prefilter;
                    prefilterA += aligned;
                    int32_t progress = 0;
                    const bool all = EvaluateWindow(x, x + s - 1, y, y + s - 1, integral, progress);
                    const int reached = all ? stages : int(progress * stages / 10000);
                    best = std::max(best, reached);
                    if (aligned) bestA = std::max(bestA, reached);
                }
        }
        ++rt.faces[Pose(t)][ReachBucket(near, prefilter, best, stages)];
        ++rt.aligned[Pose(t)][ReachBucket(nearA, prefilterA, bestA, stages)];
    }
}

int32_t PairScore(const WorkingImage& w, double lx, double ly, double rx, double ry) {
    GreyPlane patch(24, 24);
    WarpFacePatch(w.width, w.height, w.grey, 24, patch, int(std::lround(lx)), int(std::lround(ly)),
                  int(std::lround(rx)), int(std::lround(ry)));
    StretchContrast(24, 24, nullptr, patch, patch);
    int32_t score = 0;
    FaceStageScore(24, 24, patch, score);
    return score;
}

// What eye finding can make of the search's candidates on a face: its four dark-spot pairs, raw
// and with the pupils refined, against the pair the judgement picks.
struct EyeTally {
    int faces = 0;            // faces with a candidate on them
    int anyRaw = 0;           // some raw pair within 0.10 eye distances
    int anyRefined = 0;       // some refined pair within 0.10
    int chosen = 0;           // the judged pair, as the engine would hand it on, within 0.10
    int chosenPass = 0;       // ... and passing every stage
    int unique = 0;           // the judgement ended without a tie (the pupils are not refined)
    int uniqueGood = 0;       // ... and the pair is within 0.10
    int uniqueIfRefined = 0;  // ... within 0.10 had its pupils been refined
    int nonePass = 0;         // no pair passes every stage: the candidate yields nothing
    int tiedGood = 0;         // tied, refined, within 0.10
    int idealRaw = 0;         // some raw pair within 0.10 from the ideal window's eye regions
    int idealGood = 0;        // the judged pair from the ideal window within 0.10
    int goodPass = 0;         // a raw pair within 0.10 passes every stage
    int goodAndBad = 0;       // ... and so does one more than 0.10 off
    int onlyBad = 0;          // only pairs more than 0.10 off pass every stage
    // The candidate against the ideal window: its side over the ideal side, its centre's offset
    // in eye distances, and how many scan windows were merged into it.
    std::vector<double> sideRatio, offsetX, offsetY, merged;
};

struct EyeOutcome {
    bool raw = false, refined = false, judged = false, good = false, unique = false, pass = false;
    bool goodRefined = false;  // the judged pair within 0.10 after RefinePupils
    bool goodPass = false;     // some raw pair within 0.10 passes every stage
    bool badPass = false;      // some raw pair more than 0.10 off passes every stage
};

// FindEyes's pairs and judgement for one candidate, measured against the true eyes t.
EyeOutcome JudgeCandidate(const FaceCandidate& fc, const Eyes& t) {
    EyeOutcome out;
    const WorkingImage& w = GetWorkingImage();
    EyeRegion L, R;
    if (!CandidateEyeRegions(fc, GetDetectionImage(), w.width, w.height, L, R)) return out;
    const double D = t.Distance();
    EnginePoint l[2], rr[2];
    FindDarkSpots(w.width, w.height, w.grey, L.x0, L.x1, L.y0, L.y1, l[0], l[1]);
    FindDarkSpots(w.width, w.height, w.grey, R.x0, R.x1, R.y0, R.y1, rr[0], rr[1]);
    const int order[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
    auto err = [&](int lx, int ly, int rx, int ry) {
        return std::max(std::hypot(lx - t.lx, ly - t.ly), std::hypot(rx - t.rx, ry - t.ry)) / D;
    };
    PairJudgement j;
    const int64_t lcx = (L.x0 + L.x1) / 2, lcy = (L.y0 + L.y1) / 2, rcx = (R.x0 + R.x1) / 2,
                  rcy = (R.y0 + R.y1) / 2;
    int32_t scores[4];
    for (int p = 0; p < 4; ++p) {
        const EnginePoint a = l[order[p][0]], b = rr[order[p][1]];
        out.raw |= err(a.x, a.y, b.x, b.y) <= 0.10;
        int lx = a.x, ly = a.y, rx = b.x, ry = b.y;
        RefinePupils(lx, ly, rx, ry, w.width, w.height, w.grey);
        out.refined |= err(lx, ly, rx, ry) <= 0.10;
        GreyPlane patch(24, 24);
        WarpFacePatch(w.width, w.height, w.grey, 24, patch, a.x, a.y, b.x, b.y);
        StretchContrast(24, 24, nullptr, patch, patch);
        int32_t score = 0;
        FaceStageScore(24, 24, patch, score);
        scores[p] = score;
        if (score >= 10000) (err(a.x, a.y, b.x, b.y) <= 0.10 ? out.goodPass : out.badPass) = true;
        const int64_t dist = std::llabs(a.x - lcx) + std::llabs(b.x - rcx) + std::llabs(a.y - lcy) +
                             std::llabs(b.y - rcy);
        JudgeEyePair(j, p, score, MirrorDifference(24, 24, patch), dist);
    }
    if (j.bestIndex < 0) return out;
    out.judged = true;
    const EnginePoint a = l[order[j.bestIndex][0]], b = rr[order[j.bestIndex][1]];
    int lx = a.x, ly = a.y, rx = b.x, ry = b.y;
    const bool rawGood = err(lx, ly, rx, ry) <= 0.10;
    RefinePupils(lx, ly, rx, ry, w.width, w.height, w.grey);
    out.goodRefined = err(lx, ly, rx, ry) <= 0.10;
    out.good = j.unique ? rawGood : out.goodRefined;
    out.unique = j.unique;
    out.pass = scores[j.bestIndex] >= 10000;
    return out;
}

// The photo's annotated faces in working-image pixels (intake factor k), those with eyes at least
// 4 pixels apart.
std::vector<Eyes> WorkingFaces(const PhotoCase& c, int k) {
    std::vector<Eyes> out;
    for (const Eyes& t : c.faces) {
        Eyes w{ToWorking(t.lx, k), ToWorking(t.ly, k), ToWorking(t.rx, k), ToWorking(t.ry, k)};
        w.turn = t.turn;
        if (w.Distance() >= 4) out.push_back(w);
    }
    return out;
}

// True when the candidate lies on the face whose eye midpoint is (mx, my) and eye distance D, all
// in detection-image pixels: its centre near the face's, its side between 1.1 and 2.8 D (the
// windows of every shape a model may be trained to).
bool CandidateOnFace(const FaceCandidate& fc, double mx, double my, double D) {
    const double cx = (fc.x0 + fc.x1) / 2.0, cy = (fc.y0 + fc.y1) / 2.0;
    const double side = fc.x1 - fc.x0 + 1;
    return std::hypot(cx - mx, cy - (my + D / 2)) < 0.6 * D && side > 1.1 * D && side < 2.8 * D;
}

// An upright candidate of side `side` eye distances on the face t (working pixels), its eyes at
// row `row` of the side, in pixels of the detection image (scale r).
FaceCandidate WindowOnFace(const Eyes& t, double r, double side, double row) {
    const double s = side * t.Distance();
    FaceCandidate fc{};
    fc.x0 = int(std::lround(((t.lx + t.rx) / 2 - s / 2) * r));
    fc.y0 = int(std::lround(((t.ly + t.ry) / 2 - row * s) * r));
    fc.x1 = fc.x0 + int(std::lround(s * r)) - 1;
    fc.y1 = fc.y0 + int(std::lround(s * r)) - 1;
    return fc;
}

void EyeCeiling(const PhotoCase& c, int k, EyeTally& et) {
    const double r = GetDetectionImage().scaleRatio / 100000.0;
    for (const Eyes& t : WorkingFaces(c, k)) {
        const double D = t.Distance();
        const FaceCandidate* on = nullptr;
        for (int i = 0; i < FaceCandidateCount() && !on; ++i) {
            const FaceCandidate& fc = FaceCandidates()[i];
            if (fc.rotationPass == 0 &&
                CandidateOnFace(fc, (t.lx + t.rx) / 2 * r, (t.ly + t.ry) / 2 * r, D * r))
                on = &fc;
        }
        if (!on) continue;
        const EyeOutcome o = JudgeCandidate(*on, t);
        ++et.faces;
        const FaceCandidate ideal = WindowOnFace(t, r, gWindowSide, gEyeRow);
        et.sideRatio.push_back(double(on->x1 - on->x0 + 1) / (ideal.x1 - ideal.x0 + 1));
        et.offsetX.push_back((on->x0 + on->x1 - ideal.x0 - ideal.x1) / 2.0 / (D * r));
        et.offsetY.push_back((on->y0 + on->y1 - ideal.y0 - ideal.y1) / 2.0 / (D * r));
        et.merged.push_back(on->mergedCount);
        et.anyRaw += o.raw;
        et.anyRefined += o.refined;
        et.chosen += o.good;
        et.chosenPass += o.good && o.pass;
        et.goodPass += o.goodPass;
        et.goodAndBad += o.goodPass && o.badPass;
        et.onlyBad += !o.goodPass && o.badPass;
        if (o.judged) {
            et.unique += o.unique;
            (o.unique ? et.uniqueGood : et.tiedGood) += o.good;
            if (o.unique) et.uniqueIfRefined += o.goodRefined;
            et.nonePass += !o.pass;
        }
        // The ideal window of the face as a candidate.
        const EyeOutcome oi = JudgeCandidate(ideal, t);
        et.idealRaw += oi.raw;
        et.idealGood += oi.good;
    }
}

// Where in a window the eyes let eye finding reach them: for each window side (a multiple of the
// eye distance) and eye row (a fraction of the side), whether any of the four dark-spot pairs of
// that window, raw or refined, lies within 0.10 eye distances, and whether the judged one does.
constexpr double kSweepSide[] = {1.4, 1.5, 1.6, 1.7, 1.8, 2.0};
constexpr double kSweepRow[] = {0.175, 0.20, 0.225, 0.25, 0.275, 0.30};
constexpr int kSweepSides = 6, kSweepRows = 6;
struct PlacementTally {
    int faces = 0;
    int raw[kSweepSides][kSweepRows] = {}, refined[kSweepSides][kSweepRows] = {},
        judged[kSweepSides][kSweepRows] = {};
};

void PlacementSweep(const PhotoCase& c, int k, PlacementTally& pt) {
    const double r = GetDetectionImage().scaleRatio / 100000.0;
    for (const Eyes& t : WorkingFaces(c, k)) {
        ++pt.faces;
        for (int a = 0; a < kSweepSides; ++a)
            for (int b = 0; b < kSweepRows; ++b) {
                const EyeOutcome o =
                    JudgeCandidate(WindowOnFace(t, r, kSweepSide[a], kSweepRow[b]), t);
                pt.raw[a][b] += o.raw;
                pt.refined[a][b] += o.refined;
                pt.judged[a][b] += o.good;
            }
    }
}

void ScoreClassifier(const PhotoCase& c, int k, ClassifierStats& st) {
    WorkingImage& w = MutableWorkingImage();
    for (const Eyes& t : WorkingFaces(c, k)) {
        const double D = t.Distance();
        const double ux = (t.rx - t.lx) / D, uy = (t.ry - t.ly) / D, vx = -uy, vy = ux;
        const int32_t truth = PairScore(w, t.lx, t.ly, t.rx, t.ry);
        ++st.trueFaces;
        st.trueScore += truth;
        if (truth >= 10000) ++st.trueAll;
        ++st.poseFaces[Pose(t)];
        if (truth >= 10000) ++st.poseAll[Pose(t)];
        std::vector<Eyes> wrong;
        auto moved = [&](double al, double dl, double ar, double dr) {
            return Eyes{t.lx + al * D * ux + dl * D * vx, t.ly + al * D * uy + dl * D * vy,
                        t.rx + ar * D * ux + dr * D * vx, t.ry + ar * D * uy + dr * D * vy};
        };
        wrong.push_back(moved(0, -0.3, 0, -0.3));         // eyebrows
        wrong.push_back(moved(0.25, 0.65, -0.25, 0.65));  // nostrils
        wrong.push_back(moved(0, 1.0, 0, 1.0));           // mouth corners' row
        wrong.push_back(moved(0.3, 0, 0, 0));             // one pupil shifted along the eye line
        wrong.push_back(moved(0, 0, 0, 0.3));             // one pupil shifted down
        wrong.push_back(moved(-0.3, 0, 0.3, 0));          // too wide
        // The other dark spots of the face window the search would present.
        const int side = int(2 * D), x0 = int((t.lx + t.rx) / 2 - D),
                  y0 = int((t.ly + t.ry) / 2 - D / 2);
        EyeRegion L, R;
        EyeRegions(x0, x0 + side - 1, y0, y0 + side - 1, L, R);
        if (L.x0 >= 0 && L.y0 >= 0 && R.x1 < w.width && R.y1 < w.height) {
            EnginePoint lu, ll, ru, rl;
            FindDarkSpots(w.width, w.height, w.grey, L.x0, L.x1, L.y0, L.y1, lu, ll);
            FindDarkSpots(w.width, w.height, w.grey, R.x0, R.x1, R.y0, R.y1, ru, rl);
            for (const EnginePoint& a : {lu, ll})
                for (const EnginePoint& b : {ru, rl}) {
                    const double el = std::hypot(a.x - t.lx, a.y - t.ly);
                    const double er = std::hypot(b.x - t.rx, b.y - t.ry);
                    if (std::max(el, er) > 0.25 * D)
                        wrong.push_back({double(a.x), double(a.y), double(b.x), double(b.y)});
                }
        }
        int32_t best = -1;
        for (const Eyes& e : wrong) {
            const int32_t s = PairScore(w, e.lx, e.ly, e.rx, e.ry);
            ++st.wrongPairs;
            st.wrongScore += s;
            if (s >= 10000) ++st.wrongAll;
            best = std::max(best, s);
        }
        if (truth > best) ++st.trueBeatsWrong;
        if (truth >= 10000 && best < 10000) ++st.trueOnly;
    }
    // The facial image the engine makes from the first face's true eyes, and its face score.
    if (!c.faces.empty()) {
        const Eyes& t0 = c.faces.front();
        ColourPlane facial(kFacialWidth, kFacialHeight);
        MakeColourFacialImage(
            w.width, w.height, w.colour, kFacialWidth, kFacialHeight, facial,
            int(std::lround(ToWorking(t0.lx, k))), int(std::lround(ToWorking(t0.ly, k))),
            int(std::lround(ToWorking(t0.rx, k))), int(std::lround(ToWorking(t0.ry, k))));
        if (DetermineFacialImage(facial.data()))
            st.faceScores.push_back(g_nDeterminationScore * 100);
    }
}

// The run a page gets when its window is created (load, the lenient search, assessment) instead
// of ImageLoadURL, MakeFacialImage and Determination.
bool gAutoRun = false;

const char* ChanceName(SecondChance c) {
    switch (c) {
        case SecondChance::kWindowPair:
            return "window pair";
        case SecondChance::kLargerImage:
            return "larger image";
        case SecondChance::kTurned:
            return "turned photo";
        case SecondChance::kRelit:
            return "relit photo";
        case SecondChance::kTilted:
            return "tilted photo";
        case SecondChance::kBordered:
            return "bordered photo";
        case SecondChance::kNone:
            break;
    }
    return "none";
}

Found RunProduct(const std::string& file, int& factor, bool precise) {
    Found f;
    const auto t0 = Clock::now();
    CActiveKestrovaCtrl ctrl;
    HeadlessSite site(false);
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_precisePupils = precise;
    ctrl.m_inputImageURL = file;
    factor = 1;
    bool face = false;
    if (gAutoRun) {
        ctrl.OnCreateWindow();
        face = ctrl.m_photo.IsValid() && ctrl.m_detectionResultCode == kDetectionOk;
    } else {
        face = ctrl.ImageLoadURL() && ctrl.MakeFacialImage();
        if (face && FaceResultCount() > 0) ctrl.Determination();
    }
    f.accepted = face && ctrl.m_determinationResultCode == kDeterminationOk;
    if (face && FaceResultCount() > 0) {
        const FaceResult& r = GetFaceResult(0);
        const WorkingImage& w = GetWorkingImage();
        factor = IntakeFactor(ctrl.m_photo.Width(), ctrl.m_photo.Height());
        (void)w;
        f.any = true;
        f.count = 1;
        f.eyes = {ToPhoto(r.leftEye.x, factor), ToPhoto(r.leftEye.y, factor),
                  ToPhoto(r.rightEye.x, factor), ToPhoto(r.rightEye.y, factor)};
        f.wlx = r.leftEye.x, f.wly = r.leftEye.y, f.wrx = r.rightEye.x, f.wry = r.rightEye.y;
        f.factor = factor;
        f.chance = LastFacialImageRun().secondChance;
    } else if (ctrl.m_photo.IsValid()) {
        factor = IntakeFactor(ctrl.m_photo.Width(), ctrl.m_photo.Height());
    }
    f.ms = Ms(t0);
    return f;
}

// ---- The peers -----------------------------------------------------------------------------

#ifdef KESTROVA_EVAL_PEERS
struct Peers {
    cv::CascadeClassifier face, eye;
    dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
    dlib::shape_predictor shape;
    bool haveShape = false;
    bool haveOpenCv = false;
};

cv::Mat WorkingGrey(const std::string& file, int& k) {
    cv::Mat g = cv::imread(file, cv::IMREAD_GRAYSCALE);
    k = 1;
    if (g.empty()) return g;
    k = IntakeFactor(g.cols, g.rows);
    if (k == 2) cv::resize(g, g, cv::Size(), 2, 2, cv::INTER_NEAREST);
    return g;
}

Found RunOpenCv(Peers& p, const cv::Mat& g, int k) {
    Found f;
    const auto t0 = Clock::now();
    std::vector<cv::Rect> faces;
    p.face.detectMultiScale(g, faces, 1.1, 3, 0, cv::Size(30, 30));
    f.count = int(faces.size());
    if (!faces.empty()) {
        const cv::Rect box = *std::max_element(
            faces.begin(), faces.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
        // Eyes: the eye cascade in the upper part of the face; the box's usual eye positions when
        // it does not find one on each side.
        double lx = box.x + 0.3 * box.width, ly = box.y + 0.38 * box.height;
        double rx = box.x + 0.7 * box.width, ry = ly;
        const cv::Rect upper(box.x, box.y, box.width, box.height * 6 / 10);
        std::vector<cv::Rect> eyes;
        p.eye.detectMultiScale(g(upper), eyes, 1.1, 3, 0, cv::Size(box.width / 10, box.width / 10));
        double bestL = 0, bestR = 0;
        for (const cv::Rect& e : eyes) {
            const double cx = upper.x + e.x + e.width / 2.0, cy = upper.y + e.y + e.height / 2.0;
            if (cx < box.x + box.width / 2.0 && e.area() > bestL) {
                bestL = e.area();
                lx = cx;
                ly = cy;
            } else if (cx >= box.x + box.width / 2.0 && e.area() > bestR) {
                bestR = e.area();
                rx = cx;
                ry = cy;
            }
        }
        f.any = true;
        f.eyes = {ToPhoto(lx, k), ToPhoto(ly, k), ToPhoto(rx, k), ToPhoto(ry, k)};
    }
    f.ms = Ms(t0);
    return f;
}

Found RunDlib(Peers& p, const cv::Mat& g, int k) {
    Found f;
    const auto t0 = Clock::now();
    dlib::cv_image<unsigned char> img(cvIplImage(g));
    std::vector<dlib::rectangle> faces = p.hog(img);
    f.count = int(faces.size());
    if (!faces.empty()) {
        const dlib::rectangle box =
            *std::max_element(faces.begin(), faces.end(),
                              [](const auto& a, const auto& b) { return a.area() < b.area(); });
        double lx = box.left() + 0.3 * box.width(), ly = box.top() + 0.35 * box.height();
        double rx = box.left() + 0.7 * box.width(), ry = ly;
        if (p.haveShape) {
            const dlib::full_object_detection s = p.shape(img, box);
            lx = ly = rx = ry = 0;
            for (int i = 36; i < 42; ++i) {
                lx += s.part(i).x() / 6.0;
                ly += s.part(i).y() / 6.0;
            }
            for (int i = 42; i < 48; ++i) {
                rx += s.part(i).x() / 6.0;
                ry += s.part(i).y() / 6.0;
            }
        }
        f.any = true;
        f.eyes = {ToPhoto(lx, k), ToPhoto(ly, k), ToPhoto(rx, k), ToPhoto(ry, k)};
    }
    f.ms = Ms(t0);
    return f;
}
#endif

std::string Pct(int n, int d) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f %%", d ? 100.0 * n / d : 0.0);
    return b;
}

void PrintTable(const std::map<std::string, std::map<std::string, Tally>>& t,
                const std::vector<std::string>& systems) {
    std::printf(
        "\n| set | system | photos | found | err<=0.05 | err<=0.10 | err<=0.25 | false faces/photo "
        "| accepted | eyes at (44,80) (76,80) +-1 px | ms/photo | median ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const char* set : {"helen", "afw", "crops", "webmorph", "yale", "caltech", "nonfaces"}) {
        auto it = t.find(set);
        if (it == t.end()) continue;
        for (const std::string& sys : systems) {
            auto jt = it->second.find(sys);
            if (jt == it->second.end()) continue;
            const Tally& a = jt->second;
            const bool nf = std::string(set) == "nonfaces";
            std::vector<double> ts = a.times;
            std::sort(ts.begin(), ts.end());
            const double median = ts.empty() ? 0.0 : ts[ts.size() / 2];
            const bool product = sys.rfind("Kestrova", 0) == 0;
            std::printf("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %.1f | %.1f |\n", set,
                        sys.c_str(), a.photos, nf ? "-" : Pct(a.found, a.photos).c_str(),
                        nf ? "-" : Pct(a.within[0], a.photos).c_str(),
                        nf ? "-" : Pct(a.within[1], a.photos).c_str(),
                        nf ? "-" : Pct(a.within[2], a.photos).c_str(),
                        nf ? std::to_string(double(a.falseFaces) / std::max(1, a.photos))
                                 .substr(0, 5)
                                 .c_str()
                           : "-",
                        product ? Pct(a.accepted, a.photos).c_str() : "-",
                        product && !nf ? Pct(a.layout, a.photos).c_str() : "-",
                        a.photos ? a.ms / a.photos : 0.0, median);
        }
    }
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: kestrova_evaluate [--data DIR] [--model FILE] [--split val|select] [--limit N]\n"
        "                         [--sets helen,afw,crops,webmorph,yale,caltech,nonfaces]\n"
        "                         [--no-peers] [--misses] [--placement]\n"
        "                         [--window-side R] [--eye-row R] [--auto] [--no-extra-rows]\n"
        "                         [--no-precise] [--pupil-model FILE]\n"
        "Runs every val photo through the control (ImageLoadURL, MakeFacialImage) and the\n"
        "peer detectors, and prints the table of found rates, eye errors, false faces and\n"
        "time per photo (ImageLoadURL, MakeFacialImage, Determination for the product), then\n"
        "the classifier's pair and face scores. --split select measures the tenth of train\n"
        "that the trainer leaves out, for choosing between models. --misses names every face\n"
        "photo the product gets wrong (nothing, off the face, or eyes off by more than 0.10),\n"
        "and each face a second chance of the precise mode gave, and each face the precise\n"
        "mode does not find.\n"
        "--placement adds, for windows of several sides and eye rows on each face, how often\n"
        "eye finding's dark-spot pairs reach the true eyes. --window-side and --eye-row say\n"
        "where the model was trained to have the eyes in its window (as kestrova_trainer's),\n"
        "for the readouts of the ideal window and the aligned windows. --auto measures the run\n"
        "a page gets when its window is created (the lenient search) instead. Each photo also\n"
        "runs in the precise mode (PrecisePupils), a second system of the table, unless\n"
        "--no-precise; --pupil-model measures a pupil model file instead of the built-in one.\n"
        "After the table come the ID photos turned by 90, 180 and 270 degrees (a face in the\n"
        "strict run, accepted in the lenient run, the peers' faces) and the non-face photos\n"
        "accepted in the lenient run, for each mode; --no-extra-rows leaves them out.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = "../shared/data", model, split = "val",
                sets = "helen,afw,crops,webmorph,yale,caltech,nonfaces";
    int limit = 0;
    bool peers = true;
    bool misses = false;  // name every face photo the product gets wrong
    bool placement = false;
    bool extraRows = true;  // the turned and lenient rows
    bool precise = true;    // also the precise mode, as a second system
    std::string pupilModel;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--data")
            data = next();
        else if (a == "--model")
            model = next();
        else if (a == "--split")
            split = next();
        else if (a == "--limit")
            limit = std::atoi(next().c_str());
        else if (a == "--sets")
            sets = next();
        else if (a == "--misses")
            misses = true;
        else if (a == "--no-peers")
            peers = false;
        else if (a == "--placement")
            placement = true;
        else if (a == "--auto")
            gAutoRun = true;
        else if (a == "--no-extra-rows")
            extraRows = false;
        else if (a == "--no-precise")
            precise = false;
        else if (a == "--pupil-model")
            pupilModel = next();
        else if (a == "--window-side")
            gWindowSide = std::clamp(std::atof(next().c_str()), 1.2, 2.4);
        else if (a == "--eye-row")
            gEyeRow = std::clamp(std::atof(next().c_str()), 0.15, 0.35);
        else
            return Usage();
    }
    // The control loads local photos by absolute path.
    data = fs::absolute(data).lexically_normal().string();
    if (!fs::exists(data + "/portraits.csv") || !fs::exists(data + "/crops.csv") ||
        !fs::exists(data + "/nonfaces.csv")) {
        std::fprintf(stderr, "kestrova_evaluate: the face data is not in %s; nothing to measure\n",
                     data.c_str());
        return 1;
    }
    if (!ModuleStartup()) {
        std::fprintf(stderr, "kestrova_evaluate: the engine did not start\n");
        return 1;
    }
    if (!model.empty() && !UseFaceClassifierFile(model)) {
        std::fprintf(stderr, "kestrova_evaluate: %s is not a classifier the engine reads\n",
                     model.c_str());
        return 1;
    }
    std::fprintf(stderr, "classifier: %d stages\n", GetFaceClassifier().stageCount());
    if (!pupilModel.empty()) {
        std::ifstream in(pupilModel, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (!SetPupilModel(bytes.data(), bytes.size())) {
            std::fprintf(stderr, "kestrova_evaluate: %s is not a pupil model the engine reads\n",
                         pupilModel.c_str());
            return 1;
        }
    }
    if (precise && !PupilModelLoaded())
        std::fprintf(stderr,
                     "kestrova_evaluate: no pupil model; the precise mode keeps the "
                     "described pupils\n");
    const fs::path scratch =
        fs::temp_directory_path() / ("kestrova_evaluate_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    SetDebugCopyFolder(scratch.string());

    std::vector<std::string> systems = {"Kestrova"};
    if (precise) systems.push_back("Kestrova precise");
#ifdef KESTROVA_EVAL_PEERS
    Peers p;
    if (peers) {
        p.haveOpenCv =
            p.face.load("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml") &&
            p.eye.load("/usr/share/opencv4/haarcascades/haarcascade_eye.xml");
        const char* shapeFile = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
        if (fs::exists(shapeFile)) {
            dlib::deserialize(shapeFile) >> p.shape;
            p.haveShape = true;
        }
        if (p.haveOpenCv) systems.push_back("OpenCV Haar");
        systems.push_back(p.haveShape ? "dlib HOG+68" : "dlib HOG");
        if (!p.haveOpenCv)
            std::fprintf(
                stderr,
                "kestrova_evaluate: OpenCV cascades missing (run tools/evaluate/setup.sh)\n");
    }
#else
    if (peers)
        std::fprintf(stderr,
                     "kestrova_evaluate: built without OpenCV and dlib; run "
                     "tools/evaluate/setup.sh and rebuild to measure them\n");
#endif

    std::vector<PhotoCase> cases = LoadCases(data, split, limit);
    std::map<std::string, std::map<std::string, Tally>> table;
    ClassifierStats cs;
    struct SearchTally {
        int photos = 0;
        long candidates = 0;
        int onFace = 0;
    };
    std::map<std::string, SearchTally> search;
    std::map<std::string, ReachTally> reach;
    std::map<std::string, EyeTally> eyes;
    std::map<std::string, PlacementTally> places;
    std::size_t done = 0;
    for (const PhotoCase& c : cases) {
        if (sets.find(c.set) == std::string::npos) continue;
        const std::string file = (fs::path(data) / c.path).string();
        int k = 1;
        const Found mine = RunProduct(file, k, false);
        // Where the run failed: did the face search put an upright candidate on the face?
        {
            SearchTally& st = search[c.set];
            ++st.photos;
            st.candidates += FaceCandidateCount();
            const double r = GetDetectionImage().scaleRatio / 100000.0;
            bool on = false;
            for (int i = 0; i < FaceCandidateCount() && !c.faces.empty(); ++i) {
                const FaceCandidate& fc = FaceCandidates()[i];
                if (fc.rotationPass != 0) continue;
                for (const Eyes& t : c.faces)
                    on |= CandidateOnFace(fc, (t.lx + t.rx) / 2 * k * r, (t.ly + t.ry) / 2 * k * r,
                                          t.Distance() * k * r);
            }
            st.onFace += on;
        }
        WindowReach(c, k, reach[c.set]);
        if (GetWorkingImage().width > 0) EyeCeiling(c, k, eyes[c.set]);
        if (placement && GetWorkingImage().width > 0) PlacementSweep(c, k, places[c.set]);
        table[c.set]["Kestrova"].Add(mine, c);
        if (misses && !c.faces.empty() && !(OnAFace(mine, c) && EyeError(mine, c) <= 0.10))
            std::fprintf(stderr,
                         "miss %s: %s, eye error %.2f, %d candidates (first: pass %d, %d..%d)\n",
                         c.path.c_str(),
                         mine.any ? (OnAFace(mine, c) ? "on the face" : "off the face") : "nothing",
                         EyeError(mine, c), FaceCandidateCount(),
                         FaceCandidateCount() ? FaceCandidates()[0].rotationPass : -1,
                         FaceCandidateCount() ? FaceCandidates()[0].x0 : 0,
                         FaceCandidateCount() ? FaceCandidates()[0].x1 : 0);
        if (!c.faces.empty() && GetWorkingImage().width > 0) ScoreClassifier(c, k, cs);
        if (precise) {
            int kp = 1;
            const Found fine = RunProduct(file, kp, true);
            table[c.set]["Kestrova precise"].Add(fine, c);
            // Each second chance's face, to weigh what the chance finds against its false faces.
            if (misses && fine.any && fine.chance != SecondChance::kNone)
                std::fprintf(stderr, "chance %s: %s, eye distance %.0f, working %dx%d, %s%s\n",
                             c.path.c_str(), ChanceName(fine.chance),
                             std::hypot(fine.wrx - fine.wlx, fine.wry - fine.wly),
                             GetWorkingImage().width, GetWorkingImage().height,
                             c.faces.empty()    ? "false face"
                             : OnAFace(fine, c) ? "on the face"
                                                : "off the face",
                             fine.accepted ? ", accepted" : "");
            // The faces no step of the precise mode finds.
            if (misses && !c.faces.empty() && !OnAFace(fine, c))
                std::fprintf(stderr, "precise miss %s: %s, working %dx%d\n", c.path.c_str(),
                             fine.any ? "off the face" : "nothing", GetWorkingImage().width,
                             GetWorkingImage().height);
        }
#ifdef KESTROVA_EVAL_PEERS
        if (peers) {
            int kk = 1;
            const cv::Mat g = WorkingGrey(file, kk);
            if (!g.empty()) {
                if (p.haveOpenCv) table[c.set]["OpenCV Haar"].Add(RunOpenCv(p, g, kk), c);
                table[c.set][p.haveShape ? "dlib HOG+68" : "dlib HOG"].Add(RunDlib(p, g, kk), c);
            }
        }
#endif
        if (++done % 200 == 0) std::fprintf(stderr, "  %zu photos\n", done);
    }
    PrintTable(table, systems);
    if (precise) {
        std::printf(
            "\nThe precise mode's faces by second chance (none / window pair / larger "
            "image / turned photo / relit photo / tilted photo / bordered photo; on nonfaces "
            "these are false faces):\n");
        for (const auto& [set, bySystem] : table) {
            auto it = bySystem.find("Kestrova precise");
            if (it == bySystem.end()) continue;
            const Tally& a = it->second;
            std::printf("- %s (%d): %ld / %ld / %ld / %ld / %ld / %ld / %ld\n", set.c_str(),
                        a.photos, a.chances[0], a.chances[1], a.chances[2], a.chances[3],
                        a.chances[4], a.chances[5], a.chances[6]);
        }
    }
    if (extraRows) {
        // What must not be taken for a face: turned ID photos, non-face photos in the lenient run.
        std::vector<evaluate::RowPhoto> idPhotos, nonfaces;
        for (const PhotoCase& c : cases) {
            if (sets.find(c.set) == std::string::npos) continue;
            const std::string file = (fs::path(data) / c.path).string();
            if (c.set == "webmorph" || c.set == "yale" || c.set == "caltech")
                idPhotos.push_back({c.set, file});
            else if (c.set == "nonfaces")
                nonfaces.push_back({c.set, file});
        }
        std::vector<evaluate::Peer> rowPeers;
#ifdef KESTROVA_EVAL_PEERS
        if (peers && p.haveOpenCv)
            rowPeers.push_back({"OpenCV Haar", [&](const std::string& f) {
                                    int kk = 1;
                                    const cv::Mat g = WorkingGrey(f, kk);
                                    return !g.empty() && RunOpenCv(p, g, kk).any;
                                }});
        if (peers)
            rowPeers.push_back({"dlib HOG", [&](const std::string& f) {
                                    int kk = 1;
                                    const cv::Mat g = WorkingGrey(f, kk);
                                    return !g.empty() && RunDlib(p, g, kk).any;
                                }});
#endif
        evaluate::TurnedRows(idPhotos, scratch.string(), rowPeers, false);
        evaluate::LenientRows(nonfaces, false);
        if (precise) {
            // The peers do not depend on the mode: measured once, with the described rows.
            evaluate::TurnedRows(idPhotos, scratch.string(), {}, true);
            evaluate::LenientRows(nonfaces, true);
        }
    }
    std::printf("\nFace search (before eye finding):\n");
    for (const auto& [set, st] : search)
        std::printf("- %s: %.2f candidates per photo; an upright candidate on the face in %s\n",
                    set.c_str(), st.photos ? double(st.candidates) / st.photos : 0.0,
                    Pct(st.onFace, st.photos).c_str());
    std::printf("\nThe best upright scan window near each face (faces per pose):\n");
    for (const auto& [set, rt] : reach)
        for (int p = 0; p < 3; ++p)
            for (int a = 0; a < 2; ++a) {
                const long* row = a ? rt.aligned[p] : rt.faces[p];
                long n = 0;
                for (int b = 0; b < kReachBuckets; ++b)
                    n += row[b];
                if (n == 0) continue;
                std::printf("- %s, %s (%ld)%s:", set.c_str(), kPoseNames[p], n,
                            a ? ", aligned windows only" : "");
                for (int b = 0; b < kReachBuckets; ++b)
                    if (row[b])
                        std::printf(" %s %s;", kReachNames[b], Pct(int(row[b]), int(n)).c_str());
                std::printf("\n");
            }
    std::printf("\nEye finding on an upright candidate on the face (within 0.10 eye distances):\n");
    for (const auto& [set, et] : eyes)
        if (et.faces)
            std::printf(
                "- %s (%d): some raw pair %s, some refined pair %s; the judged pair %s "
                "(and passing every stage %s); no tie %s, of which good %s (refined: %s); "
                "tied and refined, good %s; no pair passes every stage %s; from the ideal "
                "window: some raw pair %s, judged %s; a raw pair within 0.10 passes every stage "
                "%s, with one more than 0.10 off passing too %s; only pairs more than 0.10 off "
                "pass %s\n",
                set.c_str(), et.faces, Pct(et.anyRaw, et.faces).c_str(),
                Pct(et.anyRefined, et.faces).c_str(), Pct(et.chosen, et.faces).c_str(),
                Pct(et.chosenPass, et.faces).c_str(), Pct(et.unique, et.faces).c_str(),
                Pct(et.uniqueGood, et.unique).c_str(), Pct(et.uniqueIfRefined, et.unique).c_str(),
                Pct(et.tiedGood, et.faces - et.unique).c_str(), Pct(et.nonePass, et.faces).c_str(),
                Pct(et.idealRaw, et.faces).c_str(), Pct(et.idealGood, et.faces).c_str(),
                Pct(et.goodPass, et.faces).c_str(), Pct(et.goodAndBad, et.faces).c_str(),
                Pct(et.onlyBad, et.faces).c_str());
    std::printf(
        "\nThe candidate against the ideal window (10th / 25th / 50th / 75th / 90th "
        "percentiles):\n");
    for (const auto& [set, et] : eyes) {
        if (!et.faces) continue;
        auto q = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            char b[96];
            const std::size_t n = v.size();
            std::snprintf(b, sizeof b, "%.2f / %.2f / %.2f / %.2f / %.2f", v[n / 10], v[n / 4],
                          v[n / 2], v[3 * n / 4], v[9 * n / 10]);
            return std::string(b);
        };
        std::printf(
            "- %s (%d): side over the ideal side %s; centre right by %s, down by %s eye "
            "distances; windows merged %s\n",
            set.c_str(), et.faces, q(et.sideRatio).c_str(), q(et.offsetX).c_str(),
            q(et.offsetY).c_str(), q(et.merged).c_str());
    }
    if (placement) {
        std::printf(
            "\nDark-spot pairs within 0.10 from a window of side S eye distances with the eyes "
            "at row R of its side (raw / refined / judged):\n");
        for (const auto& [set, pt] : places) {
            if (!pt.faces) continue;
            std::printf("- %s (%d faces)\n  | S \\ R |", set.c_str(), pt.faces);
            for (double row : kSweepRow)
                std::printf(" %.3f |", row);
            std::printf("\n");
            for (int a = 0; a < kSweepSides; ++a) {
                std::printf("  | %.1f |", kSweepSide[a]);
                for (int b = 0; b < kSweepRows; ++b)
                    std::printf(" %.0f / %.0f / %.0f |", 100.0 * pt.raw[a][b] / pt.faces,
                                100.0 * pt.refined[a][b] / pt.faces,
                                100.0 * pt.judged[a][b] / pt.faces);
                std::printf("\n");
            }
        }
    }
    std::printf("\nClassifier stage score of 24 x 24 pair patches (stretched), %ld faces:\n",
                cs.trueFaces);
    std::printf("- true pairs: mean %.0f, pass every stage %s\n",
                cs.trueFaces ? cs.trueScore / cs.trueFaces : 0.0,
                Pct(int(cs.trueAll), int(cs.trueFaces)).c_str());
    for (int p = 0; p < 3; ++p)
        if (cs.poseFaces[p])
            std::printf("  - %s (%ld): pass every stage %s\n", kPoseNames[p], cs.poseFaces[p],
                        Pct(int(cs.poseAll[p]), int(cs.poseFaces[p])).c_str());
    std::printf("- wrong pairs (%ld): mean %.0f, pass every stage %s\n", cs.wrongPairs,
                cs.wrongPairs ? cs.wrongScore / cs.wrongPairs : 0.0,
                Pct(int(cs.wrongAll), int(cs.wrongPairs)).c_str());
    std::printf("- the true pair scores above every wrong pair of its face: %s\n",
                Pct(int(cs.trueBeatsWrong), int(cs.trueFaces)).c_str());
    std::printf("- the true pair passes every stage and no wrong pair of its face does: %s\n",
                Pct(int(cs.trueOnly), int(cs.trueFaces)).c_str());
    if (!cs.faceScores.empty()) {
        std::vector<int> s = cs.faceScores;
        std::sort(s.begin(), s.end());
        const int n = int(s.size());
        const long atLeast = std::count_if(s.begin(), s.end(), [](int v) { return v >= 9200; });
        std::printf(
            "Determination face score of facial images from the true eyes (%d): median %d, "
            "10th percentile %d, at least 9200: %s\n",
            n, s[std::size_t(n / 2)], s[std::size_t(n / 10)], Pct(int(atLeast), n).c_str());
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    ModuleShutdown();
    return 0;
}
