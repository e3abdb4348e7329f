// kestrova_thresholds: registers the train photos of the face data (idphotos and portraits) as
// they are and with each planted defect, and for every diagnostics flag picks the threshold that
// best separates the photos as they are from those with the matching defect (the highest mean of
// the share of clean photos passing and the share of defective ones flagged; the middle of the
// best interval). Prints the numbers each threshold was chosen from, and how the thresholds built
// into the engine fare on them. Only the train split is read.
//
//   kestrova_thresholds [--data DIR] [--every N] [--samples FILE]
//
// DIR is the face data (default ../shared/data beside the checkout); --every N registers every
// Nth photo only; --samples writes every measurement as CSV (one row per photo and defect).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/Module.h"
#include "engine/Diagnostics.h"
#include "tools/diagnostics/PlantedDefects.h"

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::diagnostics;

namespace {

struct TrainPhoto {
    std::string path;  // relative to the data folder
    std::string set;   // webmorph, yale, caltech, helen
    EyeHint eyes;
};

// The train rows of a CSV with path, split, lx, ly, rx, ry first; one row per photo.
std::vector<TrainPhoto> TrainPhotos(const fs::path& csv) {
    std::vector<TrainPhoto> out;
    std::set<std::string> seen;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');)
            f.push_back(cell);
        if (f.size() < 6 || f[1] != "train" || !seen.insert(f[0]).second) continue;
        TrainPhoto p;
        p.path = f[0];
        const auto a = f[0].find('/'), b = f[0].find('/', a + 1);
        p.set = f[0].substr(a + 1, b - a - 1);
        p.eyes = {std::atof(f[2].c_str()), std::atof(f[3].c_str()), std::atof(f[4].c_str()),
                  std::atof(f[5].c_str())};
        out.push_back(p);
    }
    return out;
}

struct Sample {
    std::string path;
    std::string set;
    Defect defect;
    FaceDiagnostics d;
};

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[size_t(std::lround(q * double(v.size() - 1)))];
}

std::string Spread(const std::vector<double>& v) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "n %4zu  p1 %8.4g  p5 %8.4g  p50 %8.4g  p95 %8.4g  p99 %8.4g",
                  v.size(), Percentile(v, 0.01), Percentile(v, 0.05), Percentile(v, 0.5),
                  Percentile(v, 0.95), Percentile(v, 0.99));
    return buf;
}

// Share of `v` below t.
double Below(const std::vector<double>& v, double t) {
    if (v.empty()) return NAN;
    return double(std::count_if(v.begin(), v.end(), [&](double x) { return x < t; })) /
           double(v.size());
}

// The threshold t that best separates `pass` (should lie at or above t when flagBelow, else at or
// below) from `flag`: the middle of the interval of best balanced accuracy.
double Choose(const std::vector<double>& pass, const std::vector<double>& flag, bool flagBelow) {
    std::vector<double> cuts;
    for (double x : pass)
        cuts.push_back(x);
    for (double x : flag)
        cuts.push_back(x);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    double best = -1, lo = 0, hi = 0;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const double t = (cuts[k] + cuts[k + 1]) / 2;
        const double passOk = flagBelow ? 1 - Below(pass, t) : Below(pass, t);
        const double flagOk = flagBelow ? Below(flag, t) : 1 - Below(flag, t);
        const double score = (passOk + flagOk) / 2;
        if (score > best + 1e-12) {
            best = score;
            lo = cuts[k];
            hi = cuts[k + 1];
        } else if (std::fabs(score - best) <= 1e-12 && lo <= cuts[k]) {
            hi = cuts[k + 1];
        }
    }
    return (lo + hi) / 2;
}

void Report(const char* name, const std::vector<double>& pass, const std::vector<double>& flag,
            bool flagBelow, double builtIn) {
    const double t = Choose(pass, flag, flagBelow);
    auto rates = [&](double at) {
        const double passOk = flagBelow ? 1 - Below(pass, at) : Below(pass, at);
        const double flagOk = flagBelow ? Below(flag, at) : 1 - Below(flag, at);
        char buf[96];
        std::snprintf(buf, sizeof buf, "clean pass %5.1f%%, defect flagged %5.1f%%", 100 * passOk,
                      100 * flagOk);
        return std::string(buf);
    };
    std::printf("%s (flag %s the threshold)\n", name, flagBelow ? "below" : "above");
    std::printf("  clean   %s\n  defect  %s\n", Spread(pass).c_str(), Spread(flag).c_str());
    std::printf("  best separation at %.4g: %s\n", t, rates(t).c_str());
    std::printf("  built in           %.4g: %s\n\n", builtIn, rates(builtIn).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    fs::path data = fs::path(KESTROVA_SOURCE_DIR) / ".." / "shared" / "data";
    int every = 1;
    std::string samplesPath;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--data") && i + 1 < argc) {
            data = argv[++i];
        } else if (!std::strcmp(argv[i], "--every") && i + 1 < argc) {
            every = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--samples") && i + 1 < argc) {
            samplesPath = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: kestrova_thresholds [--data DIR] [--every N] [--samples FILE]\n");
            return 2;
        }
    }
    std::vector<TrainPhoto> photos = TrainPhotos(data / "idphotos.csv");
    for (auto& p : TrainPhotos(data / "portraits.csv"))
        photos.push_back(p);
    if (photos.empty()) {
        std::fprintf(stderr, "kestrova_thresholds: no train photos under %s\n",
                     data.string().c_str());
        return 2;
    }
    if (!ModuleStartup()) {
        std::fprintf(stderr, "Kestrova Initialization Fail\n");
        return 1;
    }

    std::vector<Sample> samples;
    std::map<std::string, std::pair<int, int>> found;  // set -> found, tried (as they are)
    for (size_t k = 0; k < photos.size(); k += size_t(every)) {
        const TrainPhoto& p = photos[k];
        KitImage photo;
        if (!photo.Load((data / p.path).string())) {
            std::fprintf(stderr, "%s: does not load\n", p.path.c_str());
            continue;
        }
        for (Defect defect : AllDefects()) {
            Sample s{p.path, p.set, defect, {}};
            const bool ok = MeasurePhoto(PlantDefect(photo, defect, p.eyes), s.d);
            if (defect == Defect::kNone) {
                ++found[p.set].second;
                if (ok) ++found[p.set].first;
                if (!ok) break;  // the defects mean something only where the face is found
            }
            if (ok) samples.push_back(s);
        }
        if (k % 50 == 0) std::fprintf(stderr, "%zu/%zu\n", k, photos.size());
    }
    ModuleShutdown();
    if (!samplesPath.empty()) {
        std::ofstream out(samplesPath);
        out << "path,set,defect,eye_distance_px,sharpness,exposure_mean,clipped_dark,"
               "clipped_bright,roll_degrees,faces_seen,chroma,cast_a,cast_b\n";
        for (const Sample& s : samples)
            out << s.path << ',' << s.set << ',' << ToString(s.defect) << ',' << s.d.eyeDistancePx
                << ',' << s.d.sharpness << ',' << s.d.exposureMean << ',' << s.d.clippedDark << ','
                << s.d.clippedBright << ',' << s.d.rollDegrees << ',' << s.d.facesSeen << ','
                << s.d.chroma << ',' << s.d.castA << ',' << s.d.castB << '\n';
    }

    std::printf("train photos registered as they are (faces found / tried):");
    for (const auto& [set, n] : found)
        std::printf("  %s %d/%d", set.c_str(), n.first, n.second);
    std::printf("\n\n");

    using Pick = std::function<double(const FaceDiagnostics&)>;
    auto values = [&](Defect defect, const Pick& pick) {
        std::vector<double> v;
        for (const Sample& s : samples)
            if (s.defect == defect) v.push_back(pick(s.d));
        return v;
    };
    const Pick sharp = [](const FaceDiagnostics& d) { return d.sharpness; };
    const Pick mean = [](const FaceDiagnostics& d) { return d.exposureMean; };
    const Pick roll = [](const FaceDiagnostics& d) { return std::fabs(d.rollDegrees); };
    const Pick eyes = [](const FaceDiagnostics& d) { return d.eyeDistancePx; };
    const Pick faces = [](const FaceDiagnostics& d) { return double(d.facesSeen); };

    Report("sharpness: blurred", values(Defect::kNone, sharp), values(Defect::kBlur, sharp), true,
           kBlurredBelowSharpness);

    // Exposure: the mean thresholds are the 1st and 99th percentiles of the photos as they are,
    // so that only an extreme face is judged by its mean; then the clipped share that best
    // separates the photos as they are from the darker (brighter) copies, the faces already
    // judged by their mean counting as flagged.
    const std::vector<double> means = values(Defect::kNone, mean);
    std::printf("exposure mean of the photos as they are  %s\n", Spread(means).c_str());
    std::printf(
        "  under below the 1st percentile %.2f (built in %.2f), over above the 99th %.2f "
        "(built in %.2f)\n\n",
        Percentile(means, 0.01), kUnderExposedBelowMean, Percentile(means, 0.99),
        kOverExposedAboveMean);
    const double big = 2.0;  // above every share
    const Pick dark = [&](const FaceDiagnostics& d) {
        return d.exposureMean < kUnderExposedBelowMean ? big : d.clippedDark;
    };
    const Pick bright = [&](const FaceDiagnostics& d) {
        return d.exposureMean > kOverExposedAboveMean ? big : d.clippedBright;
    };
    Report("clipped dark share (or a mean below the built-in one): under",
           values(Defect::kNone, dark), values(Defect::kDarker, dark), false,
           kUnderExposedAboveDarkShare);
    Report("clipped bright share (or a mean above the built-in one): over",
           values(Defect::kNone, bright), values(Defect::kBrighter, bright), false,
           kOverExposedAboveBrightShare);

    Report("|roll_degrees|: turned", values(Defect::kNone, roll), values(Defect::kTurned, roll),
           false, kMaxRollDegrees);

    // Grey: the colour photos as they are against their grey copies and the photos that are grey
    // already. A photo counts as grey already when its face window shows no colour (CIELAB chroma
    // of the mean a*, b* below 2; skin in colour is well above that): the yale set, and the black
    // and white photos among the portraits.
    std::vector<double> colourChroma, greyChroma;
    for (const Sample& s : samples) {
        const bool neutral = std::hypot(s.d.castA, s.d.castB) < 2.0;
        if (s.defect == Defect::kGrey || (s.defect == Defect::kNone && neutral))
            greyChroma.push_back(s.d.chroma);
        else if (s.defect == Defect::kNone)
            colourChroma.push_back(s.d.chroma);
    }
    Report("chroma: grey", colourChroma, greyChroma, true, kGreyBelowChroma);

    Report("eye_distance_px: smaller (threshold fixed by the ID rule)", values(Defect::kNone, eyes),
           values(Defect::kSmaller, eyes), true, kMinEyeDistancePx);
    for (const char* set : {"webmorph", "caltech", "yale", "helen"}) {
        std::vector<double> v;
        for (const Sample& s : samples)
            if (s.defect == Defect::kNone && s.set == set) v.push_back(s.d.eyeDistancePx);
        std::printf("  eye_distance_px of %-8s %s\n", set, Spread(v).c_str());
    }
    std::printf("\n");
    Report("faces_seen: second face (more than one is flagged)", values(Defect::kNone, faces),
           values(Defect::kSecondFace, faces), false, 1.5);
    std::vector<double> a, b;
    for (const Sample& s : samples)
        if (s.defect == Defect::kNone && std::hypot(s.d.castA, s.d.castB) >= 2.0) {
            a.push_back(s.d.castA);
            b.push_back(s.d.castB);
        }
    std::printf("cast_a of colour photos     %s\n", Spread(a).c_str());
    std::printf("cast_b of colour photos     %s\n", Spread(b).c_str());
    return 0;
}
