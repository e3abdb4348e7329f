// kestrova_trainer: trains the face classifier cascade the engine ships (see README.md here).
//
// Positives are made once from the train split: scan windows of the detection image near the
// annotated faces (raw, as the face search sees them), 24 x 24 eye-pair patches and 62 x 62
// face-score patches (stretched, as the pair judgement and the face score see them). Negatives
// are bootstrapped before every stage: scan windows of the non-face photos and of face photos away
// from the faces, and patches of wrong eye pairs, kept only when they pass every stage so far.
// Each stage is discrete AdaBoost over a fixed random pool of rectangle features whose responses
// are held as bitsets; its ratio keeps the target share of each positive group.
//
// Every random choice is drawn from a generator seeded by (seed, stage, item), so a run is
// deterministic for a seed whatever the thread count, and a run resumed from its checkpoint (the
// model file, rewritten after every stage) continues exactly as the uninterrupted run would.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tools/trainer/Cascade.h"
#include "tools/trainer/TrainerImage.h"

using namespace kestrova::trainer;

namespace {

// Where a face's eyes sit in the window the search is to meet it with: the side in eye distances
// and the eye row as a share of the side, the eyes symmetric about the middle. Eye finding looks
// for the pupils in fixed parts of the candidate, so this decides how often its dark spots can
// land on them at all.
struct WindowShape {
    double side = 2.0;
    double row = 0.25;
    double LeftEyeX(double s) const { return s * (0.5 - 0.5 / side); }
};

struct Options {
    std::string data = "../shared/data";
    std::string out = "face_classifier.bin";
    int stages = 50;
    uint64_t seed = 20261220;
    int threads = 8;
    int maxFeatures = 200;
    int minFeatures = 3;
    int poolSize = 6000;       // geometries drawn for each stage (two responses each)
    int negatives = 24000;     // negatives of each stage
    int posCap = 12000;        // training positives of each group in each stage
    int pairShare = 30;        // per cent of the negatives drawn from wrong eye pairs
    int faceLimit = 0;         // 0: every train face
    double hitWindow = 0.995;  // per-stage targets on the held-out positives
    double hitPair = 0.9995;
    // From stage `lateFrom` (1-based; 0: never) on, windows and pairs keep at least `lateHit`:
    // deep stages reject few negatives each, so each may cost fewer faces.
    int lateFrom = 0;
    double lateHit = 0.999;
    // Held-out faces offer up to this many windows each (1: one, like the training faces), and
    // the window bar keeps the target share of faces with any window passing.
    int bagWindows = 1;
    // The windows that get a brightness change, and half the jittered eye pairs, also get a light
    // from one side: a gain running across the face by up to this much (0: none).
    double sideLight = 0;
    double hitScore = 0.99;
    int scoreBudget = 4;  // stages a face-score patch may fail and still score 9200
    double falseRate = 0.5;
    int heldOut = 20;  // per cent of the train photos whose faces set the stage bars
    bool resume = false;
    std::string resumeFrom;  // another run's checkpoint to branch from (its first `keepStages`)
    int keepStages = 0;
    int pairFrom = 5;         // first stage (1-based) that also learns from wrong eye pairs
    double maxTurn = 0.25;    // nose offset along the eye line, in eye distances, of faces kept
    int variants = 2;         // positives of each kind per face
    double shrink = 1.0;      // each stump's outputs are scaled by this (boosting's learning rate)
    double tightScale = 1.0;  // smallest window side, of the ideal, taken where the ideal won't fit
    // A face's own windows lie within this share of their side of the ideal window, and within
    // 1 - 1.4 near .. 1 + 1.6 near of its side (0.93 .. 1.08 by default).
    double near = 0.05;
    // The dark-spot pair near the true eyes is a positive when both spots lie within this many eye
    // distances of them.
    double spotPair = 0.08;
    // A dark-spot pair of a jittered face window is a wrong pair when one of its spots lies more
    // than this many eye distances from its pupil. Between the two the pair is neither: eye
    // finding's tie-breaks and refinement take it from there.
    double wrongPair = 0.25;
    bool moreNegatives = false;  // non-face photos also smaller, turned and upside down
    // Below this many negatives the pool is spent: a stage trained on so few would only cost
    // faces, so it keeps every held-out positive instead and stops at `spentFeatures`.
    int spentBelow = 0;
    int spentFeatures = 32;
    // Windows on a face whose eyes lie this many eye distances off the window's eye places are
    // negatives too (0: every window near a face is left out); the crops then also give some.
    double misplaced = 0;
    // The window and pair bars keep their target share within each face source (crops,
    // portraits, ID photos) instead of over all positives, where the many crops outvote the rest.
    bool perSource = false;
    double sourceHit = 0;  // the target within each source (0: the group's own target)
    // Each positive's first boosting weight goes as (its source's positives)^-balance: 0 weighs
    // every positive alike, 1 every source alike.
    double balance = 0;
    // Training (not held-out) faces of portraits and ID photos give this many distinct windows
    // per mirror side and variant instead of one: the few portraits gain weight in the boosting
    // with windows the search really meets, while the bars stay as they were.
    int portraitWindows = 1;
    // Every train face turned by 90, 180 and 270 degrees (plain and mirrored) is a negative: its
    // photo's scan windows, its eye pair and its face-score patch. The +-10 degree passes of the
    // search stay positive.
    bool turnedNegatives = false;
    // Face-score negatives from a file of 62 x 62 patches (kestrova_score_negatives: the facial
    // images the lenient run makes of non-face and turned photos, as Determination reads them).
    std::string scoreNegatives;
    int scoreShare = 10;  // per cent of the negatives drawn from face-score negatives
    // A face-score negative stays while it fails at most this many stages: with 50 stages, 7
    // failures still score 86, which Determination may accept.
    int scoreNegativeBudget = 7;
    WindowShape shape;
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

uint64_t Mix(uint64_t a, uint64_t b, uint64_t c = 0) {
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull;
    h ^= (c + 0x94D049BB133111EBull) * 0x2545F4914F6CDD1Dull;
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 29;
    return h;
}

void ParallelFor(int n, int threads, const std::function<void(int)>& fn) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    const int t = std::max(1, std::min(threads, n));
    for (int k = 0; k < t; ++k)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++)
                fn(i);
        });
    for (auto& th : pool)
        th.join();
}

// ---- Data --------------------------------------------------------------------------------

enum Source : uint8_t { kCrops, kPortraits, kIdPhotos, kSources };
const char* const kSourceName[kSources] = {"crops", "portraits", "ID photos"};

struct Face {
    int photo = 0;
    double lx = 0, ly = 0, rx = 0, ry = 0;  // working-image pixels
};

struct Photo {
    Grey working;
    std::vector<int> faces;
    bool faceless = false;
    bool object = false;      // a small object photo: scanned in fewer variants
    uint8_t source = kCrops;  // of a face photo: kCrops, kPortraits or kIdPhotos
};

struct Dataset {
    std::vector<Photo> photos;
    std::vector<Face> faces;
};

bool LoadData(const Options& o, Dataset& ds) {
    struct Row {
        std::string path;
        bool face;
        double lx, ly, rx, ry;
        double nx = NAN, ny = NAN;  // nose tip when annotated
        uint8_t source = kCrops;
    };
    std::vector<Row> rows;
    int turned = 0, misplaced = 0;
    auto readCsv = [&](const std::string& name, bool face) {
        std::ifstream in(o.data + "/" + name);
        if (!in) return false;
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            auto f = SplitCsvLine(line);
            if (f.size() < 2 || f[1] != "train" || InSelectionPart(f[0])) continue;
            Row r{f[0], face, 0, 0, 0, 0};
            r.source = name == "portraits.csv"  ? kPortraits
                       : name == "idphotos.csv" ? kIdPhotos
                                                : kCrops;
            if (face) {
                if (f.size() < 6) continue;
                r.lx = std::stod(f[2]);
                r.ly = std::stod(f[3]);
                r.rx = std::stod(f[4]);
                r.ry = std::stod(f[5]);
                if (f.size() >= 8 && name == "crops.csv") {
                    r.nx = std::stod(f[6]);
                    r.ny = std::stod(f[7]);
                } else if (f.size() >= 7 && name == "portraits.csv") {
                    std::ifstream pts(o.data + "/" + f[6]);
                    double x, y;
                    for (int k = 0; k <= 30 && (pts >> x >> y); ++k)
                        if (k == 30) {
                            r.nx = x;
                            r.ny = y;
                        }
                }
                if (name == "crops.csv" && CropEyesOffFace(r.ly, r.ry)) {
                    ++misplaced;
                    continue;
                }
                // Turned heads (the nose far off the eye midpoint) are left out: a frontal
                // finder should not be bent to accept profiles.
                if (!std::isnan(r.nx)) {
                    const double dx = r.rx - r.lx, dy = r.ry - r.ly, D = std::hypot(dx, dy);
                    const double t =
                        ((r.nx - (r.lx + r.rx) / 2) * dx + (r.ny - (r.ly + r.ry) / 2) * dy) /
                        (D * D);
                    if (D <= 0 || std::fabs(t) > o.maxTurn) {
                        ++turned;
                        continue;
                    }
                }
            }
            rows.push_back(r);
        }
        return true;
    };
    if (!readCsv("crops.csv", true) || !readCsv("portraits.csv", true) ||
        !readCsv("idphotos.csv", true) || !readCsv("nonfaces.csv", false)) {
        std::fprintf(stderr,
                     "kestrova_trainer: the face data is not in %s (crops.csv, "
                     "portraits.csv, idphotos.csv, nonfaces.csv)\n",
                     o.data.c_str());
        return false;
    }
    std::fprintf(stderr, "left out %d turned faces and %d crops with eyes marked off the face\n",
                 turned, misplaced);
    // Group face rows by photo, keeping the file order.
    std::vector<std::string> paths;
    std::vector<std::vector<int>> rowsOf;
    {
        std::vector<std::pair<std::string, int>> order;
        for (int i = 0; i < int(rows.size()); ++i)
            order.push_back({rows[std::size_t(i)].path, i});
        std::stable_sort(order.begin(), order.end());
        std::vector<std::pair<int, int>> firstRow;  // (first row index, group)
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k == 0 || order[k].first != order[k - 1].first) {
                paths.push_back(order[k].first);
                rowsOf.emplace_back();
            }
            rowsOf.back().push_back(order[k].second);
        }
        // Restore file order of photos.
        std::vector<int> idx(paths.size());
        std::iota(idx.begin(), idx.end(), 0);
        std::sort(idx.begin(), idx.end(), [&](int a, int b) {
            return rowsOf[std::size_t(a)][0] < rowsOf[std::size_t(b)][0];
        });
        std::vector<std::string> p2;
        std::vector<std::vector<int>> r2;
        for (int i : idx) {
            p2.push_back(paths[std::size_t(i)]);
            r2.push_back(rowsOf[std::size_t(i)]);
        }
        paths.swap(p2);
        rowsOf.swap(r2);
    }
    if (o.faceLimit > 0) {
        // A short run: every non-face photo, the first faceLimit face photos.
        std::vector<std::string> p2;
        std::vector<std::vector<int>> r2;
        int faces = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const bool face = rows[std::size_t(rowsOf[i][0])].face;
            if (face && faces >= o.faceLimit) continue;
            if (face) ++faces;
            p2.push_back(paths[i]);
            r2.push_back(rowsOf[i]);
        }
        paths.swap(p2);
        rowsOf.swap(r2);
    }
    ds.photos.resize(paths.size());
    std::vector<int> factor(paths.size(), 1);
    std::atomic<int> failed{0};
    ParallelFor(int(paths.size()), o.threads, [&](int i) {
        std::string err;
        Photo& p = ds.photos[std::size_t(i)];
        if (!LoadJpegGrey(o.data + "/" + paths[std::size_t(i)], p.working, err)) {
            std::fprintf(stderr, "kestrova_trainer: skipped %s\n", err.c_str());
            ++failed;
            p.working = Grey{};
            return;
        }
        factor[std::size_t(i)] = EnlargeLikeIntake(p.working);
    });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Photo& p = ds.photos[i];
        if (p.working.w == 0) continue;
        const Row& first = rows[std::size_t(rowsOf[i][0])];
        p.faceless = !first.face;
        p.object = paths[i].find("/c101_") != std::string::npos;
        p.source = first.source;
        if (!first.face) continue;
        const double k = factor[i];
        for (int r : rowsOf[i]) {
            const Row& row = rows[std::size_t(r)];
            Face f{int(i), row.lx * k + (k - 1) / 2, row.ly * k + (k - 1) / 2,
                   row.rx * k + (k - 1) / 2, row.ry * k + (k - 1) / 2};
            p.faces.push_back(int(ds.faces.size()));
            ds.faces.push_back(f);
        }
    }
    return true;
}

// ---- Feature pool ------------------------------------------------------------------------

// One stage's pool of rectangle geometries, drawn afresh for every stage from (seed, stage):
// side by side and stacked pairs, lines (the middle one against the outer two), checkerboards,
// free pairs and triples, mirrored pairs against a region, both eyes against both cheeks. The
// weights are small integers that balance the two sides (+1 +1 -2, +1 -2 +1, ...); the
// boosting then learns, for each geometry, a threshold on the weighted sum or a ratio of its
// two sides (the weights scaled by integers).
std::vector<Feature> MakePool(int size, uint64_t seed, int stage) {
    std::mt19937_64 rng(Mix(seed, 0xFEA7, uint64_t(stage)));
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto side = [&](int maxv) {
        // Small rectangles are more common: 1, 2, ... with a falling chance.
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        return std::max(1, std::min(maxv, int(1 + u * u * maxv)));
    };
    std::vector<Feature> pool;
    auto add = [&](std::initializer_list<Rect> rects, std::initializer_list<int> weights) {
        Feature f;
        int k = 0;
        for (const Rect& r : rects) {
            if (r.x0 < 0 || r.y0 < 0 || r.x1 > 23 || r.y1 > 23 || r.x0 > r.x1 || r.y0 > r.y1)
                return;
            f.rect[k++] = r;
        }
        f.count = int8_t(k);
        k = 0;
        for (int w : weights)
            f.weight[k++] = int8_t(w);
        pool.push_back(f);
    };
    auto R = [](int x0, int x1, int y0, int y1) {
        return Rect{int8_t(x0), int8_t(x1), int8_t(y0), int8_t(y1)};
    };
    auto free = [&](int maxSide) {
        const int w = side(maxSide), h = side(maxSide);
        const int x = uni(0, 24 - w), y = uni(0, 24 - h);
        return R(x, x + w - 1, y, y + h - 1);
    };
    while (int(pool.size()) < size) {
        const int type = uni(0, 9);
        if (type <= 1) {  // two side by side, or one above the other
            const int w = side(12), h = side(24);
            if (type == 0) {
                const int x = uni(0, 24 - 2 * w), y = uni(0, 24 - h);
                add({R(x, x + w - 1, y, y + h - 1), R(x + w, x + 2 * w - 1, y, y + h - 1)},
                    {1, -1});
            } else {
                const int x = uni(0, 24 - h), y = uni(0, 24 - 2 * w);
                add({R(x, x + h - 1, y, y + w - 1), R(x, x + h - 1, y + w, y + 2 * w - 1)},
                    {1, -1});
            }
        } else if (type <= 3) {  // three in a line, the middle one against the outer two
            const int w = side(8), h = side(24);
            if (type == 2) {
                const int x = uni(0, 24 - 3 * w), y = uni(0, 24 - h);
                add({R(x, x + w - 1, y, y + h - 1), R(x + w, x + 2 * w - 1, y, y + h - 1),
                     R(x + 2 * w, x + 3 * w - 1, y, y + h - 1)},
                    {1, -2, 1});
            } else {
                const int x = uni(0, 24 - h), y = uni(0, 24 - 3 * w);
                add({R(x, x + h - 1, y, y + w - 1), R(x, x + h - 1, y + w, y + 2 * w - 1),
                     R(x, x + h - 1, y + 2 * w, y + 3 * w - 1)},
                    {1, -2, 1});
            }
        } else if (type == 4) {  // checkerboard
            const int w = side(12), h = side(12);
            const int x = uni(0, 24 - 2 * w), y = uni(0, 24 - 2 * h);
            add({R(x, x + w - 1, y, y + h - 1), R(x + w, x + 2 * w - 1, y, y + h - 1),
                 R(x, x + w - 1, y + h, y + 2 * h - 1),
                 R(x + w, x + 2 * w - 1, y + h, y + 2 * h - 1)},
                {1, -1, -1, 1});
        } else if (type == 5) {  // two free rectangles: one region darker than another
            add({free(14), free(14)}, {1, -1});
        } else if (type == 6) {  // a mirrored pair against a third region
            const int w = side(8), h = side(8);
            const int x = uni(0, 12 - w), y = uni(0, 24 - h);
            add({R(x, x + w - 1, y, y + h - 1), R(23 - x - w + 1, 23 - x, y, y + h - 1), free(12)},
                {1, 1, -2});
        } else if (type == 7) {  // two mirrored pairs: both eyes against both cheeks
            const int w = side(8), h = side(8), w2 = side(8), h2 = side(8);
            const int x = uni(0, 12 - w), y = uni(0, 24 - h);
            const int x2 = uni(0, 12 - w2), y2 = uni(0, 24 - h2);
            add({R(x, x + w - 1, y, y + h - 1), R(23 - x - w + 1, 23 - x, y, y + h - 1),
                 R(x2, x2 + w2 - 1, y2, y2 + h2 - 1),
                 R(23 - x2 - w2 + 1, 23 - x2, y2, y2 + h2 - 1)},
                {1, 1, -1, -1});
        } else if (type == 8) {  // three free rectangles
            if (uni(0, 1) == 0)
                add({free(12), free(12), free(12)}, {1, -2, 1});
            else
                add({free(12), free(12), free(12)}, {1, 1, -2});
        } else {  // four free rectangles, two against two
            add({free(10), free(10), free(10), free(10)}, {1, 1, -1, -1});
        }
    }
    return pool;
}

// ---- Positives ---------------------------------------------------------------------------

enum Group { kDetection = 0, kPair = 1, kScore = 2, kGroups = 3 };
const char* kGroupName[kGroups] = {"windows", "pairs", "score62"};

// The window sides the face search visits from its first side of 36, while they fit.
std::vector<int> ScanSides(int W, int H) {
    std::vector<int> sides;
    for (int s = 36; s < 4 * W / 5 && s < 4 * H / 5; s = s * 110 / 100)
        sides.push_back(s);
    return sides;
}

Grey Mirror(const Grey& g) {
    Grey m = g;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
            m.at(x, y) = g.at(g.w - 1 - x, y);
    return m;
}

// The picture turned clockwise by quarter x 90 degrees.
Grey TurnQuarter(const Grey& g, int quarter) {
    Grey t;
    const bool swap = quarter % 2 == 1;
    t.w = swap ? g.h : g.w;
    t.h = swap ? g.w : g.h;
    t.px.resize(g.px.size());
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x)
            t.at(x, y) = quarter == 1   ? g.at(y, g.h - 1 - x)
                         : quarter == 2 ? g.at(g.w - 1 - x, g.h - 1 - y)
                                        : g.at(g.w - 1 - y, x);
    return t;
}

// Eyes turned about their midpoint by quarter x 90 degrees (clockwise on the picture): warped to
// a patch, the face in it lies on its side or upside down.
void TurnEyes(int quarter, double l[2], double r[2]) {
    const double mx = (l[0] + r[0]) / 2, my = (l[1] + r[1]) / 2;
    for (double* p : {l, r})
        for (int q = 0; q < quarter; ++q) {
            const double dx = p[0] - mx, dy = p[1] - my;
            p[0] = mx - dy;
            p[1] = my + dx;
        }
}

struct DetView {
    Grey img;  // detection image of one pass (turned for passes 1 and 2)
    Integral ii;
};

// Detection image of a photo for a rotation pass, optionally mirrored, optionally after scaling
// the working image down by `shrink` per cent first (more distinct negative windows).
void MakeDetView(const Grey& source, int pass, bool mirror, int shrink, DetView& v, int* ratio) {
    Grey det;
    // Passes 4, 5 and 6: the photo itself turned by 90, 180 or 270 degrees, then scanned upright.
    Grey turnedPhoto;
    if (pass >= 4) {
        turnedPhoto = TurnQuarter(source, pass - 3);
        pass = 0;
    }
    const Grey& working = turnedPhoto.w > 0 ? turnedPhoto : source;
    if (shrink != 100) {
        Grey small;
        small.w = std::max(1, working.w * shrink / 100);
        small.h = std::max(1, working.h * shrink / 100);
        small.px.resize(std::size_t(small.w) * small.h);
        for (int y = 0; y < small.h; ++y)
            for (int x = 0; x < small.w; ++x)
                small.at(x, y) = working.at(x * 100 / shrink, y * 100 / shrink);
        const int r = BuildDetectionImage(small, det);
        if (ratio) *ratio = r * shrink / 100;
    } else {
        const int r = BuildDetectionImage(working, det);
        if (ratio) *ratio = r;
    }
    if (mirror) det = Mirror(det);
    if (pass == 0) {
        v.img = std::move(det);
    } else if (pass == 3) {  // upside down, for non-face photos only
        v.img = det;
        for (int y = 0; y < det.h; ++y)
            for (int x = 0; x < det.w; ++x)
                v.img.at(x, y) = det.at(x, det.h - 1 - y);
    } else {
        RotateDetectionImage(pass == 1 ? 1 : -1, det, v.img);
    }
    v.ii.Build(v.img);
}

struct EyesDet {
    double lx, ly, rx, ry;
};

// Eyes of a face in the detection image of (pass, mirror), continuous pixel positions.
EyesDet EyesInView(const Face& f, int ratio, int detW, int detH, int pass, bool mirror) {
    const double k = ratio / 100000.0;
    EyesDet e{(f.lx + 0.5) * k - 0.5, (f.ly + 0.5) * k - 0.5, (f.rx + 0.5) * k - 0.5,
              (f.ry + 0.5) * k - 0.5};
    if (mirror) {
        const double lx = detW - 1 - e.rx, ly = e.ry;
        e.rx = detW - 1 - e.lx;
        e.ry = e.ly;
        e.lx = lx;
        e.ly = ly;
    }
    if (pass != 0) {
        RotatePointForward(pass == 1 ? 1 : -1, detW, detH, e.lx, e.ly);
        RotatePointForward(pass == 1 ? 1 : -1, detW, detH, e.rx, e.ry);
    }
    return e;
}

// The ideal window of a face: the shape's side, the eye midpoint at (s/2, row s).
void IdealWindow(const EyesDet& e, const WindowShape& shape, double& x0, double& y0, double& side,
                 double& roll) {
    const double dx = e.rx - e.lx, dy = e.ry - e.ly;
    const double D = std::sqrt(dx * dx + dy * dy);
    side = shape.side * D;
    const double mx = (e.lx + e.rx) / 2, my = (e.ly + e.ry) / 2;
    x0 = mx - side / 2;
    y0 = my - shape.row * side;
    roll = std::atan2(dy, dx) * 180 / M_PI;
}

void AddPair(const Grey& working, const double l[2], const double r[2], bool mirror, Sample& s,
             bool& ok, double tilt = 0.0) {
    Grey patch;
    WarpFacePatch(working, 24, patch, int(std::lround(l[0])), int(std::lround(l[1])),
                  int(std::lround(r[0])), int(std::lround(r[1])));
    if (tilt != 0.0)  // light from one side, before the stretch as in the photo
        for (int y = 0; y < patch.h; ++y)
            for (int x = 0; x < patch.w; ++x) {
                const double v = patch.at(x, y) * SideGain(tilt, x, patch.w);
                patch.at(x, y) = uint8_t(v > 255 ? 255 : int(v + 0.5));
            }
    StretchContrast(patch);
    if (mirror) patch = Mirror(patch);
    ok = MakeSample(patch, 0, 0, 24, s);
}

struct SampleSet {
    std::vector<Sample> samples;
    std::vector<uint8_t> group;
    std::vector<int> face;  // the face each positive was made from
    std::vector<int> bag;   // held-out windows of one face and mirror side share a bag; else -1
    std::vector<uint8_t> source;
};

void MakePositives(const Options& o, const Dataset& ds, SampleSet& pos) {
    const int n = int(ds.faces.size());
    std::vector<SampleSet> per{std::size_t(n)};
    // Faces of each source with windows, and of them those met only by smaller windows.
    std::atomic<int> withWindows[kSources] = {}, onlyTight[kSources] = {};
    ParallelFor(n, o.threads, [&](int fi) {
        const Face& f = ds.faces[std::size_t(fi)];
        const Grey& working = ds.photos[std::size_t(f.photo)].working;
        std::mt19937_64 rng(Mix(o.seed, 1, uint64_t(fi)));
        std::uniform_real_distribution<double> U(-1, 1);
        SampleSet& out = per[std::size_t(fi)];
        auto push = [&](const Sample& s, Group g, int bag = -1) {
            out.samples.push_back(s);
            out.group.push_back(uint8_t(g));
            out.face.push_back(fi);
            out.bag.push_back(bag);
            out.source.push_back(ds.photos[std::size_t(f.photo)].source);
        };
        // A held-out face offers several of its windows, so that a stage's bar can count the
        // faces that keep any one of them, as the search needs.
        const bool held = Mix(o.seed, 77, uint64_t(f.photo)) % 100 < uint64_t(o.heldOut);
        const bool bagged = o.bagWindows > 1 && held;
        std::mt19937_64 bagRng(Mix(o.seed, 3, uint64_t(fi)));
        const int extraWindows =
            held || ds.photos[std::size_t(f.photo)].source == kCrops ? 0 : o.portraitWindows - 1;
        std::mt19937_64 extraRng(Mix(o.seed, 5, uint64_t(fi)));
        // Side light has a generator of its own, so that without it every other draw stays.
        std::mt19937_64 lightRng(Mix(o.seed, 4, uint64_t(fi)));
        std::uniform_real_distribution<double> UL(-1, 1);
        // More than one variant per face: each repeats every kind below with fresh draws.
        for (int variant = 0; variant < o.variants; ++variant) {
            // Detection windows, plain and mirrored.
            for (int m = 0; m < 2; ++m) {
                int ratio = 100000;
                DetView v0;
                MakeDetView(working, 0, m == 1, 100, v0, &ratio);
                int bestPass = -1;
                double bestRoll = 1e9;
                for (int pass = 0; pass < 3; ++pass) {
                    EyesDet e = EyesInView(f, ratio, v0.img.w, v0.img.h, pass, m == 1);
                    double x0, y0, side, roll;
                    IdealWindow(e, o.shape, x0, y0, side, roll);
                    if (pass == 0 && std::fabs(roll) <= 6) {
                        bestPass = 0;
                        break;
                    }
                    if (std::fabs(roll) < bestRoll) {
                        bestRoll = std::fabs(roll);
                        bestPass = pass;
                    }
                }
                if (bestPass > 0 && bestRoll > 6) continue;
                DetView vr;
                const DetView* v = &v0;
                if (bestPass > 0) {
                    MakeDetView(working, bestPass, m == 1, 100, vr, nullptr);
                    v = &vr;
                }
                EyesDet e = EyesInView(f, ratio, v->img.w, v->img.h, bestPass, m == 1);
                double x0, y0, ideal, roll;
                IdealWindow(e, o.shape, x0, y0, ideal, roll);
                std::vector<std::array<int, 3>> near;
                const double lo = 1 - 1.4 * o.near, hi = 1 + 1.6 * o.near;
                for (int s : ScanSides(v->img.w, v->img.h)) {
                    if (s < lo * ideal || s > hi * ideal) continue;
                    const int step = std::max(1, s / 24);  // the lenient step covers both
                    for (int x = s / 3; x < v->img.w - s / 3 - s; x += step) {
                        if (std::fabs(x - x0) > o.near * s) continue;
                        for (int y = s / 3; y < v->img.h - s / 3 - s; y += step) {
                            if (std::fabs(y - y0) > o.near * s) continue;
                            if (!PreFilterPasses(v->ii, x, y, s)) continue;
                            near.push_back({x, y, s});
                        }
                    }
                }
                // A face that fills its photo leaves no room for the search's margin around the
                // ideal window; there the search can only meet it with a smaller window with the
                // eye midpoint at the same place, (s/2, row s), which still holds both eyes in its
                // eye regions.
                const bool tight = near.empty() && o.tightScale < lo;
                if (tight) {
                    const double cx = x0 + ideal / 2, cy = y0 + o.shape.row * ideal;
                    for (int s : ScanSides(v->img.w, v->img.h)) {
                        if (s < o.tightScale * ideal || s >= lo * ideal) continue;
                        const int step = std::max(1, s / 24);
                        for (int x = s / 3; x < v->img.w - s / 3 - s; x += step) {
                            if (std::fabs(x + s / 2.0 - cx) > o.near * s) continue;
                            for (int y = s / 3; y < v->img.h - s / 3 - s; y += step) {
                                if (std::fabs(y + o.shape.row * s - cy) > o.near * s) continue;
                                if (!PreFilterPasses(v->ii, x, y, s)) continue;
                                near.push_back({x, y, s});
                            }
                        }
                    }
                }
                if (near.empty()) continue;
                if (m == 0 && variant == 0) {
                    ++withWindows[ds.photos[std::size_t(f.photo)].source];
                    onlyTight[ds.photos[std::size_t(f.photo)].source] += tight;
                }
                const std::array<int, 3> w =
                    near[std::size_t(rng() % near.size())];  // a copy: the bag shuffles near
                Sample s;
                const bool vary = rng() % 2 == 0;
                const double gain = vary ? 1.0 + 0.4 * U(rng) : 1.0;
                const double offset = vary ? 30 * U(rng) : 0.0;
                const int bag = bagged ? 2 * fi + m : -1;
                const double tilt = vary ? o.sideLight * UL(lightRng) : 0.0;
                if (MakeSample(v->img, w[0], w[1], w[2], s, gain, offset, tilt))
                    push(s, kDetection, bag);
                if (extraWindows > 0) {
                    std::vector<std::array<int, 3>> rest;
                    for (const auto& q : near)
                        if (q != w) rest.push_back(q);
                    std::shuffle(rest.begin(), rest.end(), extraRng);
                    for (std::size_t k = 0; k < rest.size() && k < std::size_t(extraWindows); ++k)
                        if (MakeSample(v->img, rest[k][0], rest[k][1], rest[k][2], s, gain, offset,
                                       tilt))
                            push(s, kDetection);
                }
                if (!bagged || variant > 0) continue;
                std::shuffle(near.begin(), near.end(), bagRng);
                for (std::size_t k = 0; k < near.size() && k + 1 < std::size_t(o.bagWindows); ++k)
                    if (near[k] != w && MakeSample(v->img, near[k][0], near[k][1], near[k][2], s,
                                                   gain, offset, tilt))
                        push(s, kDetection, bag);
            }
            // Eye-pair patches: pupils placed with a small error, as the dark-spot search places
            // them.
            const double D = std::hypot(f.rx - f.lx, f.ry - f.ly);
            for (int m = 0; m < 2; ++m) {
                const double j = 0.05 * D;
                double l[2] = {f.lx + j * U(rng), f.ly + j * U(rng)};
                double r[2] = {f.rx + j * U(rng), f.ry + j * U(rng)};
                Sample s;
                bool ok = false;
                AddPair(working, l, r, m == 1, s, ok,
                        lightRng() % 2 ? o.sideLight * UL(lightRng) : 0.0);
                if (ok) push(s, kPair);
            }
            // The pair the engine's own dark-spot search finds near the true eyes, when it does.
            {
                const double side = o.shape.side * D * (1 + 0.08 * U(rng));
                const double mx = (f.lx + f.rx) / 2 + 0.08 * side * U(rng);
                const double my = (f.ly + f.ry) / 2 + 0.08 * side * U(rng);
                const int x0 = int(mx - side / 2), y0 = int(my - o.shape.row * side);
                int lr[4], rr[4];
                EyeRegions(x0, x0 + int(side) - 1, y0, y0 + int(side) - 1, lr, rr);
                if (lr[0] >= 0 && lr[2] >= 0 && rr[1] < working.w && rr[3] < working.h) {
                    Spot L[2], Rs[2];
                    FindDarkSpots(working, lr, L[0], L[1]);
                    FindDarkSpots(working, rr, Rs[0], Rs[1]);
                    const int pairs[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
                    for (const auto& p : pairs) {
                        const Spot& a = L[p[0]];
                        const Spot& b = Rs[p[1]];
                        const double el = std::hypot(a.x - f.lx, a.y - f.ly);
                        const double er = std::hypot(b.x - f.rx, b.y - f.ry);
                        if (std::max(el, er) > o.spotPair * D) continue;
                        double l[2] = {double(a.x), double(a.y)}, r[2] = {double(b.x), double(b.y)};
                        Sample s;
                        bool ok = false;
                        AddPair(working, l, r, rng() % 2 == 0, s, ok);
                        if (ok) push(s, kPair);
                        break;
                    }
                }
            }
            // The face score's 62 x 62 patch of a facial image made from these eyes.
            {
                const double j = 0.03 * D;
                Grey patch;
                WarpToEyes(working, 62, 2, 13.9, 46.1, 15.0, patch, f.lx + j * U(rng),
                           f.ly + j * U(rng), f.rx + j * U(rng), f.ry + j * U(rng));
                StretchContrast(patch);
                if (rng() % 2) patch = Mirror(patch);
                Sample s;
                if (MakeSample(patch, 0, 0, 62, s)) push(s, kScore);
            }
        }
    });
    std::fprintf(stderr, "faces with windows (of them, met only by smaller ones):");
    for (int src = 0; src < kSources; ++src)
        std::fprintf(stderr, " %s %d (%d)", kSourceName[src], withWindows[src].load(),
                     onlyTight[src].load());
    std::fprintf(stderr, "\n");
    for (auto& p : per) {
        pos.samples.insert(pos.samples.end(), p.samples.begin(), p.samples.end());
        pos.group.insert(pos.group.end(), p.group.begin(), p.group.end());
        pos.face.insert(pos.face.end(), p.face.begin(), p.face.end());
        pos.bag.insert(pos.bag.end(), p.bag.begin(), p.bag.end());
        pos.source.insert(pos.source.end(), p.source.begin(), p.source.end());
    }
}

// ---- Negatives ---------------------------------------------------------------------------

struct ScanSource {
    int photo;
    int pass;
    bool mirror;
    int shrink;
};

// True when the window touches one of the photo's faces (the face's window grown by 60 %):
// negatives from face photos come from away from the faces only. Windows that overlap a face
// are partly face, and the search merges those near it into the face's candidate.
enum class NearFace { kNo, kYes, kMisplaced };

// kYes when the window touches one of the photo's faces (the face's window of side 2 D with the
// eyes a quarter down, grown by 60 %), and kMisplaced when every face it touches would have its
// eyes well away from where the window puts them (the shape's eye places): more than `misplaced`
// eye distances for either eye. Such windows (nostrils or mouth corners as eyes, a window around
// one eye) are never a face of that photo, yet the search would take the first of them for the
// face.
NearFace NearAFace(const Dataset& ds, const Photo& p, int ratio, const DetView& v, int pass,
                   bool mirror, int x, int y, int s, const WindowShape& shape, double misplaced) {
    NearFace near = NearFace::kNo;
    for (int fi : p.faces) {
        EyesDet e = EyesInView(ds.faces[std::size_t(fi)], ratio, v.img.w, v.img.h, pass, mirror);
        double x0, y0, side, roll;
        IdealWindow(e, WindowShape{}, x0, y0, side, roll);
        const double fx = x0 + side / 2, fy = y0 + side / 2, half = 0.8 * side;
        if (!(x < fx + half && x + s > fx - half && y < fy + half && y + s > fy - half)) continue;
        const double D = side / 2;
        const double ex = shape.LeftEyeX(s), ey = shape.row * s;
        const double el = std::hypot(x + ex - e.lx, y + ey - e.ly);
        const double er = std::hypot(x + s - ex - e.rx, y + ey - e.ry);
        if (misplaced <= 0 || std::max(el, er) <= misplaced * D) return NearFace::kYes;
        near = NearFace::kMisplaced;
    }
    return near;
}

struct Candidate {
    int source;
    int16_t x, y, s;
};

// Window negatives, kept between stages: every scan window of every source that passes the
// pre-filter and every stage so far (face photos: away from the faces). Each stage only runs its
// newest stages over the survivors.
struct WindowPool {
    std::vector<std::vector<Candidate>> alive;  // per source
    int evaluated = -1;                         // stages applied so far; -1 before the first scan
};

bool StagePassesWindow(const Stage& st, const Integral& ii, int x0, int y0, int side) {
    Cascade one;
    one.stages.push_back(st);
    return PassedStagesWindow(one, ii, x0, y0, side) == 1;
}

void CollectWindowNegatives(const Options& o, const Dataset& ds, const Cascade& cascade,
                            const std::vector<ScanSource>& sources, WindowPool& pool, int stage,
                            int want, std::vector<Sample>& out, long& visited, long& passing) {
    const bool first = pool.evaluated < 0;
    if (first) pool.alive.assign(sources.size(), {});
    std::atomic<long> seen{0};
    std::vector<long> count(sources.size(), 0);
    const int from = std::max(0, pool.evaluated);
    ParallelFor(int(sources.size()), o.threads, [&](int si) {
        const ScanSource& src = sources[std::size_t(si)];
        const Photo& p = ds.photos[std::size_t(src.photo)];
        DetView v;
        int ratio = 100000;
        MakeDetView(p.working, src.pass, src.mirror, src.shrink, v, &ratio);
        std::vector<Candidate>& list = pool.alive[std::size_t(si)];
        if (first) {
            long local = 0;
            for (int s : ScanSides(v.img.w, v.img.h)) {
                const int step = std::max(1, s / 12);
                // The search's own grid and the one half a step off (the lenient step's).
                for (int off : {0, step / 2}) {
                    for (int x = s / 3 + off; x < v.img.w - s / 3 - s; x += step)
                        for (int y = s / 3 + off; y < v.img.h - s / 3 - s; y += step) {
                            if (!PreFilterPasses(v.ii, x, y, s)) continue;
                            ++local;
                            if (PassedStagesWindow(cascade, v.ii, x, y, s) <
                                int(cascade.stages.size()))
                                continue;
                            if (!p.faceless && src.pass < 4 &&
                                NearAFace(ds, p, ratio, v, src.pass, src.mirror, x, y, s, o.shape,
                                          o.misplaced) == NearFace::kYes)
                                continue;
                            list.push_back({si, int16_t(x), int16_t(y), int16_t(s)});
                        }
                    if (step == 1) break;
                }
            }
            seen += local;
        } else {
            seen += long(list.size());
            std::vector<Candidate> kept;
            for (const Candidate& c : list) {
                bool ok = true;
                for (int k = from; k < int(cascade.stages.size()) && ok; ++k)
                    ok = StagePassesWindow(cascade.stages[std::size_t(k)], v.ii, c.x, c.y, c.s);
                if (ok) kept.push_back(c);
            }
            list.swap(kept);
            list.shrink_to_fit();
        }
        count[std::size_t(si)] = long(list.size());
    });
    pool.evaluated = int(cascade.stages.size());
    long total = 0;
    for (long c : count)
        total += c;
    visited = seen;
    passing = total;
    // Which photos the survivors come from: the scenes and objects, or the face photos (windows
    // away from the faces and, with --misplaced, windows on them).
    {
        long byKind[5] = {};
        for (std::size_t si = 0; si < sources.size(); ++si) {
            const Photo& p = ds.photos[std::size_t(sources[si].photo)];
            byKind[p.faceless ? (p.object ? 1 : 0) : 2 + p.source] += count[si];
        }
        std::fprintf(stderr,
                     "  windows passing: scenes %ld, objects %ld, crops %ld, portraits %ld, ID "
                     "photos %ld\n",
                     byKind[0], byKind[1], byKind[2 + kCrops], byKind[2 + kPortraits],
                     byKind[2 + kIdPhotos]);
    }
    // Draw about `want` of the survivors, each window by its own seeded coin.
    const double keep = total > want ? double(want) / double(total) : 1.0;
    std::vector<std::vector<Sample>> chosen(sources.size());
    ParallelFor(int(sources.size()), o.threads, [&](int si) {
        const std::vector<Candidate>& list = pool.alive[std::size_t(si)];
        std::vector<const Candidate*> pick;
        for (const Candidate& c : list) {
            const uint64_t h = Mix(o.seed, 3 + uint64_t(stage),
                                   uint64_t(si) << 40 | uint64_t(c.x) << 24 | uint64_t(c.y) << 8 |
                                       uint64_t(c.s & 0xFF));
            if (double(h >> 11) / double(1ull << 53) < keep) pick.push_back(&c);
        }
        if (pick.empty()) return;
        const ScanSource& src = sources[std::size_t(si)];
        DetView v;
        MakeDetView(ds.photos[std::size_t(src.photo)].working, src.pass, src.mirror, src.shrink, v,
                    nullptr);
        for (const Candidate* c : pick) {
            Sample smp;
            if (MakeSample(v.img, c->x, c->y, c->s, smp)) chosen[std::size_t(si)].push_back(smp);
        }
    });
    out.clear();
    for (auto& c : chosen)
        out.insert(out.end(), c.begin(), c.end());
    if (int(out.size()) > want) out.resize(std::size_t(want));
}

void CollectPairNegatives(const Options& o, const Dataset& ds, const Cascade& cascade, int stage,
                          int want, std::vector<Sample>& out, long& visited, long& passing) {
    const int n = int(ds.faces.size());
    std::vector<std::vector<Sample>> found{std::size_t(n)};
    std::atomic<long> seen{0};
    const int perFace = 8;
    ParallelFor(n, o.threads, [&](int fi) {
        const Face& f = ds.faces[std::size_t(fi)];
        const Grey& working = ds.photos[std::size_t(f.photo)].working;
        std::mt19937_64 rng(Mix(o.seed, 1000 + uint64_t(stage), uint64_t(fi)));
        std::uniform_real_distribution<double> U(-1, 1), U01(0, 1);
        const double D = std::hypot(f.rx - f.lx, f.ry - f.ly);
        const double ux = (f.rx - f.lx) / D, uy = (f.ry - f.ly) / D;  // along the eye line
        const double vx = -uy, vy = ux;                               // down the face
        std::vector<std::array<double, 4>> pairs;
        // Dark spots of a jittered face window that are not both near the pupils.
        {
            const double side = o.shape.side * D * (1 + 0.12 * U(rng));
            const double mx = (f.lx + f.rx) / 2 + 0.12 * side * U(rng);
            const double my = (f.ly + f.ry) / 2 + 0.12 * side * U(rng);
            const int x0 = int(mx - side / 2), y0 = int(my - o.shape.row * side);
            int lr[4], rr[4];
            EyeRegions(x0, x0 + int(side) - 1, y0, y0 + int(side) - 1, lr, rr);
            if (lr[0] >= 0 && lr[2] >= 0 && rr[1] < working.w && rr[3] < working.h) {
                Spot L[2], R[2];
                FindDarkSpots(working, lr, L[0], L[1]);
                FindDarkSpots(working, rr, R[0], R[1]);
                for (int a = 0; a < 2; ++a)
                    for (int b = 0; b < 2; ++b) {
                        const double el = std::hypot(L[a].x - f.lx, L[a].y - f.ly);
                        const double er = std::hypot(R[b].x - f.rx, R[b].y - f.ry);
                        if (std::max(el, er) > o.wrongPair * D)
                            pairs.push_back(
                                {double(L[a].x), double(L[a].y), double(R[b].x), double(R[b].y)});
                    }
            }
        }
        while (int(pairs.size()) < perFace) {
            double l[2] = {f.lx, f.ly}, r[2] = {f.rx, f.ry};
            const int kind = int(rng() % 5);
            auto move = [&](double* p, double along, double down) {
                p[0] += along * ux + down * vx;
                p[1] += along * uy + down * vy;
            };
            if (kind == 0) {  // eyebrows
                const double up = -(0.22 + 0.2 * U01(rng)) * D;
                move(l, 0.05 * D * U(rng), up);
                move(r, 0.05 * D * U(rng), up + 0.05 * D * U(rng));
            } else if (kind == 1) {  // nostrils or mouth corners
                const double down = (0.45 + 0.6 * U01(rng)) * D;
                const double narrow = (0.1 + 0.25 * U01(rng)) * D;
                move(l, narrow, down);
                move(r, -narrow, down + 0.05 * D * U(rng));
            } else if (kind == 2) {  // one pupil off by a fraction of the eye distance
                const double a = 2 * M_PI * U01(rng), m = (0.25 + 0.4 * U01(rng)) * D;
                move(rng() % 2 ? l : r, m * std::cos(a), m * std::sin(a));
            } else if (kind == 3) {  // both shifted together
                const double a = 2 * M_PI * U01(rng), m = (0.25 + 0.5 * U01(rng)) * D;
                move(l, m * std::cos(a), m * std::sin(a));
                move(r, m * std::cos(a), m * std::sin(a));
            } else {  // too narrow or too wide a pair
                const double k = U01(rng) < 0.5 ? 0.5 + 0.2 * U01(rng) : 1.35 + 0.4 * U01(rng);
                const double mx = (f.lx + f.rx) / 2, my = (f.ly + f.ry) / 2;
                l[0] = mx - (mx - f.lx) * k;
                l[1] = my - (my - f.ly) * k;
                r[0] = mx + (f.rx - mx) * k;
                r[1] = my + (f.ry - my) * k;
            }
            pairs.push_back({l[0], l[1], r[0], r[1]});
        }
        for (const auto& q : pairs) {
            double l[2] = {q[0], q[1]}, r[2] = {q[2], q[3]};
            Sample s;
            bool ok = false;
            AddPair(working, l, r, rng() % 2 == 0, s, ok);
            if (!ok) continue;
            ++seen;
            if (PassedStages(cascade, s) == int(cascade.stages.size()))
                found[std::size_t(fi)].push_back(s);
        }
        // The true pair of the face turned on its side or upside down, placed with the dark-spot
        // search's error; a generator of its own keeps every other draw as it was.
        if (o.turnedNegatives) {
            std::mt19937_64 trng(Mix(o.seed, 2000 + uint64_t(stage), uint64_t(fi)));
            for (int quarter = 1; quarter <= 3; ++quarter) {
                const double j = 0.05 * D;
                double l[2] = {f.lx + j * U(trng), f.ly + j * U(trng)};
                double r[2] = {f.rx + j * U(trng), f.ry + j * U(trng)};
                TurnEyes(quarter, l, r);
                Sample s;
                bool ok = false;
                AddPair(working, l, r, trng() % 2 == 0, s, ok);
                if (!ok) continue;
                ++seen;
                if (PassedStages(cascade, s) == int(cascade.stages.size()))
                    found[std::size_t(fi)].push_back(s);
            }
        }
    });
    std::vector<Sample> all;
    for (auto& f : found)
        all.insert(all.end(), f.begin(), f.end());
    visited = seen;
    passing = long(all.size());
    std::mt19937_64 rng(Mix(o.seed, 4, uint64_t(stage)));
    std::vector<std::size_t> idx(all.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::shuffle(idx.begin(), idx.end(), rng);
    if (int(idx.size()) > want) idx.resize(std::size_t(want));
    std::sort(idx.begin(), idx.end());
    out.clear();
    for (std::size_t i : idx)
        out.push_back(all[i]);
}

// Face-score negatives: 62 x 62 patches that must not score as a face. Made once: the patches of
// the --score-negatives file (plain and mirrored) and, with --turned-negatives, the face-score
// patch of every train face turned by 90, 180 and 270 degrees. Each stage draws from those that
// still fail at most scoreNegativeBudget stages; the rest can no longer score as a face and
// leave the pool.
struct ScoreNegativePool {
    std::vector<Sample> alive;
    long file = 0, turned = 0;
};

bool ReadScoreNegatives(const std::string& path, std::vector<Grey>& patches, std::string& err) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    uint32_t count = 0;
    if (!in.read(magic, 4) || std::memcmp(magic, "KSN1", 4) != 0 ||
        !in.read(reinterpret_cast<char*>(&count), 4)) {
        err = path + " is not a file of face-score patches";
        return false;
    }
    patches.assign(count, Grey{});
    for (Grey& g : patches) {
        g.w = g.h = 62;
        g.px.resize(62 * 62);
        if (!in.read(reinterpret_cast<char*>(g.px.data()), 62 * 62)) {
            err = path + " ends early";
            return false;
        }
    }
    return true;
}

bool MakeScoreNegatives(const Options& o, const Dataset& ds, ScoreNegativePool& pool) {
    // A comma-separated list of files.
    for (std::size_t start = 0; start < o.scoreNegatives.size();) {
        std::size_t comma = o.scoreNegatives.find(',', start);
        if (comma == std::string::npos) comma = o.scoreNegatives.size();
        const std::string path = o.scoreNegatives.substr(start, comma - start);
        start = comma + 1;
        std::vector<Grey> patches;
        std::string err;
        if (!ReadScoreNegatives(path, patches, err)) {
            std::fprintf(stderr, "kestrova_trainer: %s\n", err.c_str());
            return false;
        }
        for (const Grey& g : patches)
            for (int m = 0; m < 2; ++m) {
                Sample s;
                if (MakeSample(m ? Mirror(g) : g, 0, 0, 62, s)) pool.alive.push_back(s);
            }
    }
    pool.file = long(pool.alive.size());
    if (o.turnedNegatives) {
        const int n = int(ds.faces.size());
        std::vector<std::vector<Sample>> per{std::size_t(n)};
        ParallelFor(n, o.threads, [&](int fi) {
            const Face& f = ds.faces[std::size_t(fi)];
            const Grey& working = ds.photos[std::size_t(f.photo)].working;
            std::mt19937_64 rng(Mix(o.seed, 6, uint64_t(fi)));
            std::uniform_real_distribution<double> U(-1, 1);
            const double j = 0.03 * std::hypot(f.rx - f.lx, f.ry - f.ly);
            for (int quarter = 1; quarter <= 3; ++quarter) {
                double l[2] = {f.lx + j * U(rng), f.ly + j * U(rng)};
                double r[2] = {f.rx + j * U(rng), f.ry + j * U(rng)};
                TurnEyes(quarter, l, r);
                Grey patch;
                WarpToEyes(working, 62, 2, 13.9, 46.1, 15.0, patch, l[0], l[1], r[0], r[1]);
                StretchContrast(patch);
                if (rng() % 2) patch = Mirror(patch);
                Sample s;
                if (MakeSample(patch, 0, 0, 62, s)) per[std::size_t(fi)].push_back(s);
            }
        });
        for (auto& v : per) {
            pool.alive.insert(pool.alive.end(), v.begin(), v.end());
            pool.turned += long(v.size());
        }
    }
    return true;
}

void CollectScoreNegatives(const Options& o, const Cascade& cascade, int stage, int want,
                           ScoreNegativePool& pool, std::vector<Sample>& out, long& visited) {
    visited = long(pool.alive.size());
    std::vector<uint8_t> keep(pool.alive.size(), 0);
    ParallelFor(int(pool.alive.size()), o.threads, [&](int i) {
        keep[std::size_t(i)] =
            FailedStages(cascade, pool.alive[std::size_t(i)]) <= o.scoreNegativeBudget;
    });
    std::vector<Sample> kept;
    for (std::size_t i = 0; i < keep.size(); ++i)
        if (keep[i]) kept.push_back(pool.alive[i]);
    pool.alive.swap(kept);
    std::vector<std::size_t> idx(pool.alive.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::mt19937_64 rng(Mix(o.seed, 8, uint64_t(stage)));
    std::shuffle(idx.begin(), idx.end(), rng);
    if (int(idx.size()) > want) idx.resize(std::size_t(want));
    std::sort(idx.begin(), idx.end());
    out.clear();
    for (std::size_t i : idx)
        out.push_back(pool.alive[i]);
}

// ---- Boosting ----------------------------------------------------------------------------

// Each weak learner is a gentle-AdaBoost stump: it answers a where its feature fires and b where
// it does not (both in 1/kQ units, within -1..1), learned as the weighted means of the labels on
// either side of the threshold. A stage sums them; the constant part (the sum of every b) is
// folded into the stage's bar, so the model holds only the differences a - b as votes.
constexpr int kBins = 64;
constexpr int kQ = 1024;

// The two sides of a geometry on a sample: P, the weighted sum over its rectangles of positive
// weight, and N, over those of negative weight (as a magnitude). Its response is P - N.
inline void Sides(const Feature& f, const Sample& s, int32_t& P, int32_t& N) {
    P = N = 0;
    for (int k = 0; k < f.count; ++k) {
        const int32_t m = s.Mean(f.rect[k]);
        if (f.weight[k] > 0)
            P += f.weight[k] * m;
        else
            N -= f.weight[k] * m;
    }
}

// Every geometry of the pool gives two candidate responses: 2g, its weighted sum P - N against
// a learned threshold; 2g + 1, the ratio P / N against a learned ratio (in the model: the
// positive weights scaled by a, the negative ones by b, threshold 0, so it fires when
// a P < b N; unchanged by the photo's brightness scale). Each response is binned by quantiles of
// the stage's samples.
struct Binned {
    int samples = 0;
    int responses = 0;
    std::vector<uint8_t> bin;  // bin[r * samples + i]
    std::vector<float> edge;   // edge[r * kBins + k], k < edges[r]: bin = edges <= value
    std::vector<int> edges;
};

inline float RatioKey(int32_t P, int32_t N) {
    return (float(P) + 0.5f) / (float(N) + 0.5f);
}

inline int BinOf(const float* e, int n, float v) {
    return int(std::upper_bound(e, e + n, v) - e);
}

void BinResponses(const Options& o, const std::vector<Feature>& pool,
                  const std::vector<const Sample*>& s, Binned& b) {
    const int S = int(s.size()), G = int(pool.size());
    b.samples = S;
    b.responses = 2 * G;
    b.bin.assign(std::size_t(b.responses) * std::size_t(S), 0);
    b.edge.assign(std::size_t(b.responses) * kBins, 0.f);
    b.edges.assign(std::size_t(b.responses), 0);
    // Edges from a strided subsample.
    const int sub = std::min(S, 4096);
    ParallelFor(G, o.threads, [&](int g) {
        std::vector<float> d(static_cast<std::size_t>(sub)), r(static_cast<std::size_t>(sub));
        for (int k = 0; k < sub; ++k) {
            int32_t P, N;
            Sides(pool[std::size_t(g)], *s[std::size_t(int64_t(k) * S / sub)], P, N);
            d[std::size_t(k)] = float(P - N);
            r[std::size_t(k)] = RatioKey(P, N);
        }
        for (int form = 0; form < 2; ++form) {
            std::vector<float>& v = form == 0 ? d : r;
            std::sort(v.begin(), v.end());
            float* e = &b.edge[std::size_t(2 * g + form) * kBins];
            int n = 0;
            for (int k = 1; k < kBins; ++k) {
                const float q = v[std::size_t(int64_t(k) * sub / kBins)];
                if (n == 0 || q > e[n - 1]) e[n++] = q;
            }
            b.edges[std::size_t(2 * g + form)] = n;
        }
    });
    // Bins, sample block by sample block so that the blocks stay in cache.
    const int block = 64;
    ParallelFor((S + block - 1) / block, o.threads, [&](int blk) {
        const int i0 = blk * block, i1 = std::min(S, i0 + block);
        for (int g = 0; g < G; ++g) {
            const float* ed = &b.edge[std::size_t(2 * g) * kBins];
            const float* er = &b.edge[std::size_t(2 * g + 1) * kBins];
            const int nd = b.edges[std::size_t(2 * g)], nr = b.edges[std::size_t(2 * g + 1)];
            uint8_t* bd = &b.bin[std::size_t(2 * g) * std::size_t(S)];
            uint8_t* br = &b.bin[std::size_t(2 * g + 1) * std::size_t(S)];
            for (int i = i0; i < i1; ++i) {
                int32_t P, N;
                Sides(pool[std::size_t(g)], *s[std::size_t(i)], P, N);
                bd[i] = uint8_t(BinOf(ed, nd, float(P - N)));
                br[i] = uint8_t(BinOf(er, nr, RatioKey(P, N)));
            }
        }
    });
}

// The model feature of response r split at edge k (fires below the edge).
WeakVote MakeWeak(const std::vector<Feature>& pool, const Binned& b, int r, int k) {
    const Feature& g = pool[std::size_t(r / 2)];
    const float e = b.edge[std::size_t(r) * kBins + std::size_t(k)];
    WeakVote w;
    w.feature = g;
    if (r % 2 == 0) {
        w.threshold = int32_t(std::lround(e));
        return w;
    }
    // Fires when P / N < rho: the nearest fraction B / A with the scaled weights in a byte.
    int maxPos = 1, maxNeg = 1;
    for (int q = 0; q < g.count; ++q) {
        if (g.weight[q] > 0) maxPos = std::max(maxPos, int(g.weight[q]));
        if (g.weight[q] < 0) maxNeg = std::max(maxNeg, int(-g.weight[q]));
    }
    const int amax = 127 / maxPos, bmax = 127 / maxNeg;
    const double rho = e;
    int bestA = 1, bestB = 1;
    double bestErr = 1e30;
    for (int a = 1; a <= amax; ++a) {
        const int bb = std::clamp(int(std::lround(rho * a)), 1, bmax);
        const double err = std::fabs(double(bb) / a - rho) / rho;
        if (err < bestErr - 1e-12) {
            bestErr = err;
            bestA = a;
            bestB = bb;
        }
    }
    for (int q = 0; q < g.count; ++q)
        w.feature.weight[q] = int8_t(g.weight[q] > 0 ? g.weight[q] * bestA : g.weight[q] * bestB);
    w.threshold = 0;
    return w;
}

struct StageReport {
    int features = 0;
    double hit[kGroups] = {0, 0, 0};      // on the training positives
    double heldHit[kGroups] = {0, 0, 0};  // on the held-out positives
    double falseRate = 0;
    double pairFalseRate = 0;
    int barGroup = 0, barSource = -1;  // whose target set the bar (source -1: all together)
};

// Trains one stage on the active training positives `train`, the negatives `neg` (the last
// pairNegatives of them wrong eye pairs), and sets its bar on the held-out positives `held` so
// that each group keeps its target share there.
Stage TrainStage(const Options& o, int stageIndex, const SampleSet& pos,
                 const std::vector<int>& train, const std::vector<int>& held,
                 const std::vector<Sample>& neg, int pairNegatives, StageReport& rep) {
    const int P = int(train.size()), N = int(neg.size()), S = P + N;
    std::vector<const Sample*> all;
    std::vector<int8_t> y;
    for (int i : train) {
        all.push_back(&pos.samples[std::size_t(i)]);
        y.push_back(1);
    }
    for (const Sample& s : neg) {
        all.push_back(&s);
        y.push_back(-1);
    }
    const std::vector<Feature> pool = MakePool(o.poolSize, o.seed, stageIndex);
    Binned b;
    const auto t0 = Clock::now();
    BinResponses(o, pool, all, b);
    std::fprintf(stderr, "  %d samples, %d responses binned (%.0f s)\n", S, b.responses,
                 Seconds(t0));
    std::vector<double> w(static_cast<std::size_t>(S));
    for (int i = 0; i < S; ++i)
        w[std::size_t(i)] = y[std::size_t(i)] > 0 ? 0.5 / std::max(1, P) : 0.5 / std::max(1, N);
    if (o.balance > 0 && P > 0) {
        int count[kSources] = {};
        for (int i : train)
            ++count[pos.source[std::size_t(i)]];
        double sum = 0;
        for (int i = 0; i < P; ++i) {
            w[std::size_t(i)] =
                std::pow(count[pos.source[std::size_t(train[std::size_t(i)])]], -o.balance);
            sum += w[std::size_t(i)];
        }
        for (int i = 0; i < P; ++i)
            w[std::size_t(i)] *= 0.5 / sum;
    }
    std::vector<int64_t> F(static_cast<std::size_t>(S), 0);  // stage score of each training sample
    std::vector<int64_t> FH(held.size(), 0);                 // and of each held-out positive
    int64_t constant = 0;                                    // sum of every stump's b
    const double targets[kGroups] = {o.hitWindow, o.hitPair, o.hitScore};
    // Each held-out window's bag, numbered 0.. within this stage (none: every window alone).
    std::vector<int> bagOf;
    std::vector<uint8_t> bagSource;
    int bags = 0;
    if (o.bagWindows > 1) {
        std::unordered_map<int, int> number;
        bagOf.assign(held.size(), -1);
        for (std::size_t h = 0; h < held.size(); ++h) {
            const std::size_t i = std::size_t(held[h]);
            if (pos.group[i] != kDetection) continue;
            const int key = pos.bag[i] >= 0 ? pos.bag[i] : -2 - int(i);
            auto [it, fresh] = number.try_emplace(key, bags);
            if (fresh) bagSource.push_back(pos.source[i]);
            bags += fresh;
            bagOf[h] = it->second;
        }
    }
    Stage stage;
    stage.ratio = 1000;
    std::vector<float> wf(static_cast<std::size_t>(S)), wyf(static_cast<std::size_t>(S));
    // Responses whose model feature, once made exact, does not move any score: picking one again
    // would leave the weights as they are and the same pick would repeat for every later round.
    std::vector<char> banned(std::size_t(b.responses), 0);
    int misses = 0;
    for (int round = 0; round < o.maxFeatures; ++round) {
        for (int i = 0; i < S; ++i) {
            wf[std::size_t(i)] = float(w[std::size_t(i)]);
            wyf[std::size_t(i)] = float(w[std::size_t(i)] * y[std::size_t(i)]);
        }
        // The best split of every response: the largest SL^2 / WL + SR^2 / WR.
        std::vector<double> gain(std::size_t(b.responses), -1);
        std::vector<int> split(std::size_t(b.responses), 0);
        ParallelFor((b.responses + 63) / 64, o.threads, [&](int c) {
            for (int r = c * 64; r < std::min(b.responses, c * 64 + 64); ++r) {
                const int n = b.edges[std::size_t(r)];
                if (n == 0 || banned[std::size_t(r)]) continue;
                float W[kBins + 1] = {}, Y[kBins + 1] = {};
                const uint8_t* row = &b.bin[std::size_t(r) * std::size_t(S)];
                for (int i = 0; i < S; ++i) {
                    W[row[i]] += wf[std::size_t(i)];
                    Y[row[i]] += wyf[std::size_t(i)];
                }
                double WT = 0, YT = 0;
                for (int k = 0; k <= n; ++k) {
                    WT += W[k];
                    YT += Y[k];
                }
                double WL = 0, YL = 0;
                for (int k = 0; k < n; ++k) {  // fires: bins 0..k, below edge k
                    WL += W[k];
                    YL += Y[k];
                    const double WR = WT - WL, YR = YT - YL;
                    if (WL < 1e-12 || WR < 1e-12) continue;
                    const double g = YL * YL / WL + YR * YR / WR;
                    if (g > gain[std::size_t(r)]) {
                        gain[std::size_t(r)] = g;
                        split[std::size_t(r)] = k;
                    }
                }
            }
        });
        int best = 0;
        for (int r = 1; r < b.responses; ++r)
            if (gain[std::size_t(r)] > gain[std::size_t(best)]) best = r;
        WeakVote wv = MakeWeak(pool, b, best, split[std::size_t(best)]);
        // Leaf values from the exact firing of the model feature.
        std::vector<uint8_t> fired(static_cast<std::size_t>(S));
        double WL = 0, YL = 0, WR = 0, YR = 0;
        for (int i = 0; i < S; ++i) {
            fired[std::size_t(i)] = Fires(wv, *all[std::size_t(i)]);
            (fired[std::size_t(i)] ? WL : WR) += w[std::size_t(i)];
            (fired[std::size_t(i)] ? YL : YR) += w[std::size_t(i)] * y[std::size_t(i)];
        }
        const double a = WL > 1e-12 ? o.shrink * std::clamp(YL / WL, -1.0, 1.0) : 0.0;
        const double bb = WR > 1e-12 ? o.shrink * std::clamp(YR / WR, -1.0, 1.0) : 0.0;
        const int32_t qa = int32_t(std::lround(a * kQ)), qb = int32_t(std::lround(bb * kQ));
        if (qa == qb) {
            banned[std::size_t(best)] = 1;
            if (gain[std::size_t(best)] < 0 || ++misses > 4 * o.maxFeatures) break;
            --round;
            continue;
        }
        wv.vote = -(qa - qb) * 1000;
        stage.weak.push_back(wv);
        constant += qb;
        double norm = 0;
        for (int i = 0; i < S; ++i) {
            const int32_t q = fired[std::size_t(i)] ? qa : qb;
            F[std::size_t(i)] += q;
            w[std::size_t(i)] *= std::exp(-double(y[std::size_t(i)]) * q / kQ);
            norm += w[std::size_t(i)];
        }
        for (double& v : w)
            v /= norm;
        for (std::size_t h = 0; h < held.size(); ++h)
            FH[h] += Fires(wv, pos.samples[std::size_t(held[h])]) ? qa : qb;
        // The bar: the lowest score that keeps each group's target share of its held-out
        // positives (of the training positives where a group has none held out).
        int64_t theta = std::numeric_limits<int64_t>::max();
        std::vector<int64_t> bagBest(std::size_t(bags), std::numeric_limits<int64_t>::min());
        for (std::size_t h = 0; h < held.size(); ++h)
            if (!bagOf.empty() && bagOf[h] >= 0)
                bagBest[std::size_t(bagOf[h])] = std::max(bagBest[std::size_t(bagOf[h])], FH[h]);
        for (int g = 0; g < kGroups; ++g)
            for (int src = -1; src < kSources; ++src) {
                // src -1: every source together; with perSource, also each one on its own.
                if (src >= 0 && (!o.perSource || g == kScore)) break;
                auto from = [&](uint8_t sample) { return src < 0 || sample == src; };
                std::vector<int64_t> sc;
                if (g == kDetection && !bagOf.empty()) {
                    for (int k = 0; k < bags; ++k)
                        if (from(bagSource[std::size_t(k)])) sc.push_back(bagBest[std::size_t(k)]);
                } else {
                    for (std::size_t h = 0; h < held.size(); ++h) {
                        const std::size_t i = std::size_t(held[h]);
                        if (pos.group[i] == g && from(pos.source[i])) sc.push_back(FH[h]);
                    }
                }
                if (sc.size() < 50) {
                    if (src >= 0) continue;  // too few held out of this source to set a bar
                    sc.clear();
                    for (int i = 0; i < P; ++i)
                        if (pos.group[std::size_t(train[std::size_t(i)])] == g)
                            sc.push_back(F[std::size_t(i)]);
                }
                if (sc.empty()) continue;
                std::sort(sc.begin(), sc.end());
                const double target = src >= 0 && o.sourceHit > 0 ? o.sourceHit : targets[g];
                const std::size_t k = std::size_t(std::floor((1 - target) * double(sc.size())));
                const int64_t bar = sc[std::min(k, sc.size() - 1)];
                if (bar < theta) {
                    theta = bar;
                    rep.barGroup = g;
                    rep.barSource = src;
                }
            }
        stage.total = int32_t(theta - constant);
        int fp = 0, fpPairs = 0;
        for (int i = 0; i < N; ++i)
            if (F[std::size_t(P + i)] >= theta) {
                ++fp;
                if (i >= N - pairNegatives) ++fpPairs;
            }
        rep.features = int(stage.weak.size());
        rep.falseRate = N ? double(fp) / N : 0;
        rep.pairFalseRate = pairNegatives ? double(fpPairs) / pairNegatives : 0;
        for (int g = 0; g < kGroups; ++g) {
            int kept = 0, count = 0;
            for (int i = 0; i < P; ++i)
                if (pos.group[std::size_t(train[std::size_t(i)])] == g) {
                    ++count;
                    kept += F[std::size_t(i)] >= theta;
                }
            rep.hit[g] = count ? double(kept) / count : 1;
            kept = count = 0;
            for (std::size_t h = 0; h < held.size(); ++h)
                if (pos.group[std::size_t(held[h])] == g) {
                    ++count;
                    kept += FH[h] >= theta;
                }
            rep.heldHit[g] = count ? double(kept) / count : 1;
        }
        const bool done = int(stage.weak.size()) >= o.minFeatures && rep.falseRate <= o.falseRate;
        if (done || round % 16 == 15 || round + 1 == o.maxFeatures)
            std::fprintf(stderr,
                         "  stage %2d  features %3d  false %.4f (pairs %.4f)  hit %.4f %.4f %.4f"
                         "  held %.4f %.4f %.4f\n",
                         stageIndex + 1, rep.features, rep.falseRate, rep.pairFalseRate, rep.hit[0],
                         rep.hit[1], rep.hit[2], rep.heldHit[0], rep.heldHit[1], rep.heldHit[2]);
        if (done) break;
    }
    if (o.perSource) {
        static const char* const kGroupName[kGroups] = {"windows", "pairs", "face-score patches"};
        std::fprintf(stderr, "  stage %2d: the bar is set by the %s of %s\n", stageIndex + 1,
                     kGroupName[rep.barGroup],
                     rep.barSource < 0 ? "all sources" : kSourceName[rep.barSource]);
    }
    if (misses)
        std::fprintf(stderr, "  stage %2d: %d picks moved no score and were set aside\n",
                     stageIndex + 1, misses);
    return stage;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrova_trainer: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--data")
            o.data = next();
        else if (a == "--out")
            o.out = next();
        else if (a == "--stages")
            o.stages = std::stoi(next());
        else if (a == "--seed")
            o.seed = std::stoull(next());
        else if (a == "--threads")
            o.threads = std::clamp(std::stoi(next()), 1, 64);
        else if (a == "--max-features")
            o.maxFeatures = std::stoi(next());
        else if (a == "--min-features")
            o.minFeatures = std::stoi(next());
        else if (a == "--pool")
            o.poolSize = std::stoi(next());
        else if (a == "--negatives")
            o.negatives = std::stoi(next());
        else if (a == "--positives")
            o.posCap = std::stoi(next());
        else if (a == "--faces")
            o.faceLimit = std::stoi(next());
        else if (a == "--per-source")
            o.perSource = true;
        else if (a == "--source-hit")
            o.sourceHit = std::clamp(std::stod(next()), 0.9, 1.0);
        else if (a == "--balance")
            o.balance = std::stod(next());
        else if (a == "--hit-window")
            o.hitWindow = std::stod(next());
        else if (a == "--hit-pair")
            o.hitPair = std::stod(next());
        else if (a == "--hit-score")
            o.hitScore = std::stod(next());
        else if (a == "--score-budget")
            o.scoreBudget = std::stoi(next());
        else if (a == "--false")
            o.falseRate = std::stod(next());
        else if (a == "--held-out")
            o.heldOut = std::stoi(next());
        else if (a == "--resume")
            o.resume = true;
        else if (a == "--pairs-from")
            o.pairFrom = std::stoi(next());
        else if (a == "--max-turn")
            o.maxTurn = std::stod(next());
        else if (a == "--portrait-windows")
            o.portraitWindows = std::max(1, std::stoi(next()));
        else if (a == "--variants")
            o.variants = std::max(1, std::stoi(next()));
        else if (a == "--branch-from")
            o.resumeFrom = next();
        else if (a == "--keep-stages")
            o.keepStages = std::max(1, std::stoi(next()));
        else if (a == "--misplaced")
            o.misplaced = std::max(0.0, std::stod(next()));
        else if (a == "--more-negatives")
            o.moreNegatives = true;
        else if (a == "--spent-below")
            o.spentBelow = std::max(0, std::stoi(next()));
        else if (a == "--spent-features")
            o.spentFeatures = std::max(1, std::stoi(next()));
        else if (a == "--tight")
            o.tightScale = std::clamp(std::stod(next()), 0.5, 1.0);
        else if (a == "--side-light")
            o.sideLight = std::clamp(std::stod(next()), 0.0, 1.5);
        else if (a == "--bag")
            o.bagWindows = std::clamp(std::stoi(next()), 1, 64);
        else if (a == "--late-from")
            o.lateFrom = std::max(0, std::stoi(next()));
        else if (a == "--late-hit")
            o.lateHit = std::clamp(std::stod(next()), 0.9, 1.0);
        else if (a == "--spot-pair")
            o.spotPair = std::clamp(std::stod(next()), 0.0, 0.2);
        else if (a == "--near")
            o.near = std::clamp(std::stod(next()), 0.01, 0.2);
        else if (a == "--shrink")
            o.shrink = std::clamp(std::stod(next()), 0.05, 1.0);
        else if (a == "--wrong-pair")
            o.wrongPair = std::clamp(std::stod(next()), 0.1, 0.5);
        else if (a == "--turned-negatives")
            o.turnedNegatives = true;
        else if (a == "--score-negatives")
            o.scoreNegatives = next();
        else if (a == "--score-share")
            o.scoreShare = std::clamp(std::stoi(next()), 0, 50);
        else if (a == "--score-negative-budget")
            o.scoreNegativeBudget = std::max(0, std::stoi(next()));
        else if (a == "--window-side")
            o.shape.side = std::clamp(std::stod(next()), 1.2, 2.4);
        else if (a == "--eye-row")
            o.shape.row = std::clamp(std::stod(next()), 0.15, 0.35);
        else {
            std::fprintf(
                stderr,
                "usage: kestrova_trainer [--data DIR] [--out FILE] [--stages 50] "
                "[--seed N] [--threads N] [--max-features N] [--min-features N] "
                "[--pool N] [--negatives N] [--positives N] [--faces N] "
                "[--per-source] [--source-hit R] [--balance R] [--hit-window R] [--hit-pair R] "
                "[--hit-score R] [--score-budget N] "
                "[--false R] [--held-out PERCENT] [--pairs-from N] [--max-turn R] "
                "[--variants N] [--portrait-windows N] [--shrink R] [--tight R] [--near R] "
                "[--spot-pair R] "
                "[--window-side R] [--eye-row R] [--wrong-pair R] "
                "[--late-from N] [--late-hit R] [--bag N] [--side-light R] [--branch-from FILE "
                "--keep-stages N] [--more-negatives] [--misplaced R] [--spent-below N] "
                "[--spent-features N] [--turned-negatives] [--score-negatives FILE] "
                "[--score-share PERCENT] [--score-negative-budget N] [--resume]\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) return 2;
    const auto start = Clock::now();
    Dataset ds;
    if (!LoadData(o, ds)) return 1;
    int nonface = 0;
    for (const Photo& p : ds.photos)
        nonface += p.faceless && p.working.w > 0;
    std::fprintf(stderr, "loaded %zu photos, %zu train faces, %d non-face photos (%.0f s)\n",
                 ds.photos.size(), ds.faces.size(), nonface, Seconds(start));

    SampleSet pos;
    MakePositives(o, ds, pos);
    // Photos held out of the boosting: each stage's bar is set on their faces' positives, so
    // that the per-stage hit rates hold for faces the stage has not seen.
    std::vector<uint8_t> heldOut(pos.samples.size(), 0);
    int perGroup[kGroups] = {0, 0, 0}, heldPerGroup[kGroups] = {0, 0, 0};
    for (std::size_t i = 0; i < pos.samples.size(); ++i) {
        const int photo = ds.faces[std::size_t(pos.face[i])].photo;
        heldOut[i] = Mix(o.seed, 77, uint64_t(photo)) % 100 < uint64_t(o.heldOut);
        ++perGroup[pos.group[i]];
        heldPerGroup[pos.group[i]] += heldOut[i];
    }
    std::fprintf(stderr, "positives: %d %s, %d %s, %d %s; held out %d %d %d (%.0f s)\n",
                 perGroup[0], kGroupName[0], perGroup[1], kGroupName[1], perGroup[2], kGroupName[2],
                 heldPerGroup[0], heldPerGroup[1], heldPerGroup[2], Seconds(start));

    // Negative scan sources: the scenes in every variant, the object photos (many, small)
    // upright plain and mirrored, the face photos upright and turned, plain and mirrored.
    std::vector<ScanSource> sources;
    for (int i = 0; i < int(ds.photos.size()); ++i) {
        const Photo& p = ds.photos[std::size_t(i)];
        if (p.working.w == 0) continue;
        for (int m = 0; m < 2; ++m)
            for (int pass = 0; pass < (o.moreNegatives && p.faceless ? 4 : 3); ++pass) {
                if (pass == 3) {
                    sources.push_back({i, pass, m == 1, 100});
                } else if (p.faceless && p.object) {
                    if (pass == 0) sources.push_back({i, pass, m == 1, 100});
                    if (o.moreNegatives) sources.push_back({i, pass, m == 1, 80});
                    if (o.moreNegatives && pass != 0) sources.push_back({i, pass, m == 1, 100});
                } else if (p.faceless) {
                    for (int shrink : {100, 80, 64, 50, 40})
                        if (shrink >= 64 || o.moreNegatives)
                            sources.push_back({i, pass, m == 1, shrink});
                } else if (p.working.w >= 320) {  // portraits; the crops are nearly all face
                    sources.push_back({i, pass, m == 1, 100});
                } else if (o.misplaced > 0 && pass == 0) {
                    sources.push_back({i, pass, m == 1, 100});
                }
            }
        if (o.turnedNegatives && !p.faceless)
            for (int m = 0; m < 2; ++m)
                for (int pass = 4; pass <= 6; ++pass)
                    sources.push_back({i, pass, m == 1, 100});
    }
    ScoreNegativePool scorePool;
    if (!MakeScoreNegatives(o, ds, scorePool)) return 1;
    if (!scorePool.alive.empty())
        std::fprintf(stderr, "face-score negatives: %ld from %s, %ld of turned faces\n",
                     scorePool.file, o.scoreNegatives.c_str(), scorePool.turned);

    Cascade cascade;
    if (o.resume || !o.resumeFrom.empty()) {
        // A branch starts from the first stages of another run and then goes its own way; its
        // own checkpoint (--out) resumes like any other.
        const std::string from = o.resume ? o.out : o.resumeFrom;
        std::string err;
        if (!ReadCascade(from, cascade, err)) {
            std::fprintf(stderr, "kestrova_trainer: cannot resume: %s\n", err.c_str());
            return 1;
        }
        if (!o.resume && o.keepStages > 0 && int(cascade.stages.size()) > o.keepStages)
            cascade.stages.resize(std::size_t(o.keepStages));
        std::fprintf(stderr, "resuming after stage %zu of %s\n", cascade.stages.size(),
                     from.c_str());
    } else {
        cascade.stages.push_back(FirstStage());
    }
    // A window or pair positive stays while it passes every stage so far (the search and the
    // pair judgement need all of them). A face-score patch stays while it has failed at most
    // scoreBudget stages (46 of 50 still scores 9200).
    std::vector<uint8_t> active(pos.samples.size(), 1);
    auto refreshActive = [&] {
        ParallelFor(int(pos.samples.size()), o.threads, [&](int i) {
            const Sample& smp = pos.samples[std::size_t(i)];
            active[std::size_t(i)] = pos.group[std::size_t(i)] == kScore
                                         ? FailedStages(cascade, smp) <= o.scoreBudget
                                         : PassedStages(cascade, smp) == int(cascade.stages.size());
        });
    };
    refreshActive();

    WindowPool windowPool;
    for (int stage = int(cascade.stages.size()); stage < o.stages; ++stage) {
        const auto t0 = Clock::now();
        const int wantPairs = stage + 1 >= o.pairFrom ? o.negatives * o.pairShare / 100 : 0;
        std::vector<Sample> pairNeg, winNeg;
        long pairSeen = 0, pairPass = 0, winSeen = 0, winPass = 0;
        if (wantPairs > 0)
            CollectPairNegatives(o, ds, cascade, stage, wantPairs, pairNeg, pairSeen, pairPass);
        std::vector<Sample> scoreNeg;
        long scoreSeen = 0;
        if (!scorePool.alive.empty()) {
            CollectScoreNegatives(o, cascade, stage, o.negatives * o.scoreShare / 100, scorePool,
                                  scoreNeg, scoreSeen);
            std::fprintf(stderr, "  face-score negatives: %zu of %ld still score as a face\n",
                         scorePool.alive.size(), scoreSeen);
        }
        CollectWindowNegatives(o, ds, cascade, sources, windowPool, stage,
                               o.negatives - int(pairNeg.size()) - int(scoreNeg.size()), winNeg,
                               winSeen, winPass);
        std::vector<Sample> neg = std::move(winNeg);
        neg.insert(neg.end(), scoreNeg.begin(), scoreNeg.end());
        neg.insert(neg.end(), pairNeg.begin(), pairNeg.end());
        std::fprintf(stderr,
                     "stage %d: negatives %zu (windows %ld of %ld pass so far, pairs %ld of "
                     "%ld) (%.0f s)\n",
                     stage + 1, neg.size(), winPass, winSeen, pairPass, pairSeen, Seconds(t0));
        // Training positives: the active ones not held out, at most posCap of each group, drawn
        // by a seeded coin per sample.
        std::vector<int> train, held;
        int activeTrain[kGroups] = {0, 0, 0};
        for (std::size_t i = 0; i < pos.samples.size(); ++i)
            if (active[i] && !heldOut[i]) ++activeTrain[pos.group[i]];
        for (std::size_t i = 0; i < pos.samples.size(); ++i) {
            if (!active[i]) continue;
            if (heldOut[i]) {
                held.push_back(int(i));
                continue;
            }
            const double keep =
                std::min(1.0, double(o.posCap) / std::max(1, activeTrain[pos.group[i]]));
            const uint64_t h = Mix(o.seed, 5000 + uint64_t(stage), i);
            if (double(h >> 11) / double(1ull << 53) < keep) train.push_back(int(i));
        }
        StageReport rep;
        Options so = o;
        // The face-score negatives do not count: a stage trained on them alone would still keep
        // every held-out face.
        if (int(neg.size() - scoreNeg.size()) < o.spentBelow) {
            so.hitWindow = so.hitPair = so.hitScore = 1.0;
            so.sourceHit = 0;
            so.maxFeatures = std::min(o.maxFeatures, o.spentFeatures);
            std::fprintf(stderr,
                         "  the negatives are spent: this stage keeps every held-out face\n");
        } else if (o.lateFrom > 0 && stage + 1 >= o.lateFrom) {
            so.hitWindow = std::max(so.hitWindow, o.lateHit);
            so.hitPair = std::max(so.hitPair, o.lateHit);
        }
        Stage st = TrainStage(so, stage, pos, train, held, neg, int(pairNeg.size()), rep);
        cascade.stages.push_back(std::move(st));
        std::string err;
        if (!WriteCascade(cascade, o.out, err)) {
            std::fprintf(stderr, "kestrova_trainer: %s\n", err.c_str());
            return 1;
        }
        refreshActive();
        int left[kGroups] = {0, 0, 0};
        for (std::size_t i = 0; i < active.size(); ++i)
            left[pos.group[i]] += active[i];
        std::fprintf(stderr,
                     "stage %d done: %d features, false %.4f; positives left %d %d %d "
                     "(%.0f s, %.0f s in all)\n",
                     stage + 1, rep.features, rep.falseRate, left[0], left[1], left[2], Seconds(t0),
                     Seconds(start));
        // Of the held-out faces of each source, how many still have a window alive: the share
        // the search could still find, which one bar over all sources can let fall for the few.
        {
            std::vector<uint8_t> alive(ds.faces.size(), 0), any(ds.faces.size(), 0);
            for (std::size_t i = 0; i < active.size(); ++i)
                if (heldOut[i] && pos.group[i] == kDetection) {
                    any[std::size_t(pos.face[i])] = 1;
                    alive[std::size_t(pos.face[i])] |= active[i];
                }
            int n[kSources] = {}, k[kSources] = {};
            for (std::size_t f = 0; f < ds.faces.size(); ++f)
                if (any[f]) {
                    const int src = ds.photos[std::size_t(ds.faces[f].photo)].source;
                    ++n[src];
                    k[src] += alive[f];
                }
            std::fprintf(stderr, "  held-out faces with a window left:");
            for (int src = 0; src < kSources; ++src)
                std::fprintf(stderr, " %s %.3f", kSourceName[src],
                             n[src] ? double(k[src]) / n[src] : 1);
            std::fprintf(stderr, "\n");
        }
    }
    std::fprintf(stderr, "wrote %s: %zu stages, %zu bytes (%.0f s)\n", o.out.c_str(),
                 cascade.stages.size(), SerializeCascade(cascade).size(), Seconds(start));
    return 0;
}
