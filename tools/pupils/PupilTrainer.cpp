// kestrova_pupils: trains resources/models/pupil_regressor.bin, the precise pupils' cascade of
// regression trees, from the train split of the shared face data (less its selection tenth, which
// it measures).
//
//   kestrova_pupils prepare [--data DIR] [--jitter N] [--id-jitter N] [--mirror 1] [--seed S]
//                           [--after MODEL[,MODEL...]] [--eye-distance 32] [--eye-row 28]
//                           --out SAMPLES
//   kestrova_pupils train --samples SAMPLES --out MODEL [--levels 10] [--trees 200] [--depth 4]
//                   [--nu 0.1] [--oversampling 10] [--pool 400] [--splits 20] [--shift 0|1]
//                   [--threads N] [--eye-distance 32] [--eye-row 28]
//   kestrova_pupils measure --model MODEL[,MODEL...] [--data DIR] [--split select|val] [--passes N]
//
// Each sample is the engine's own patch (WarpPupilPatch) of a seed eye pair and the annotated
// points in that patch. Seeds are what the engine will hand the trees: the pairs that the
// described eye finding places on the photo's faces, and the annotated pair moved, turned and
// scaled at random (as a face window or a wrong dark spot would place it). dlib's
// shape_predictor_trainer learns the trees; the model is written in the engine's own format.
#include <dlib/image_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Engine.h"
#include "engine/PupilRegressor.h"
#include "hosts/cli/HeadlessSite.h"
#include "tools/trainer/TrainerImage.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

constexpr int kParts = 5;  // left eye, right eye, nose tip, mouth left, mouth right

struct Face {
    double pt[kParts][2];
    bool has[kParts];
    double Distance() const { return std::hypot(pt[1][0] - pt[0][0], pt[1][1] - pt[0][1]); }
};

struct Photo {
    std::string set, path, split;
    std::vector<Face> faces;  // photo pixels
};

double ToWorking(double v, int k) {
    return (v + 0.5) * k - 0.5;
}
double ToPhoto(double v, int k) {
    return (v + 0.5) / k - 0.5;
}

std::vector<Photo> LoadPhotos(const std::string& data) {
    std::vector<Photo> photos;
    std::map<std::string, std::size_t> index;
    auto add = [&](const std::string& set, const std::string& path, const std::string& split,
                   const Face& f) {
        auto it = index.find(path);
        if (it == index.end()) {
            index[path] = photos.size();
            photos.push_back({set, path, split, {}});
            it = index.find(path);
        }
        photos[it->second].faces.push_back(f);
    };
    auto read = [&](const std::string& name) {
        std::ifstream in(data + "/" + name);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            const auto f = trainer::SplitCsvLine(line);
            if (f.size() < 6) continue;
            Face face{};
            for (int p = 0; p < kParts; ++p)
                face.has[p] = false;
            face.pt[0][0] = std::stod(f[2]);
            face.pt[0][1] = std::stod(f[3]);
            face.pt[1][0] = std::stod(f[4]);
            face.pt[1][1] = std::stod(f[5]);
            face.has[0] = face.has[1] = true;
            std::string set;
            if (name == "crops.csv") {
                set = "crops";
                if (trainer::CropEyesOffFace(face.pt[0][1], face.pt[1][1])) continue;
                if (f.size() >= 12)
                    for (int p = 2; p < kParts; ++p) {
                        face.pt[p][0] = std::stod(f[2 + 2 * p]);
                        face.pt[p][1] = std::stod(f[3 + 2 * p]);
                        face.has[p] = true;
                    }
            } else if (name == "portraits.csv") {
                set = f[0].find("/helen/") != std::string::npos ? "helen" : "afw";
                if (f.size() >= 7) {
                    std::ifstream pts(data + "/" + f[6]);
                    std::vector<double> v;
                    double x, y;
                    while (pts >> x >> y)
                        v.push_back(x), v.push_back(y);
                    if (v.size() == 136) {
                        const int idx[3] = {30, 48, 54};
                        for (int p = 2; p < kParts; ++p) {
                            face.pt[p][0] = v[2 * idx[p - 2]];
                            face.pt[p][1] = v[2 * idx[p - 2] + 1];
                            face.has[p] = true;
                        }
                    }
                }
            } else {
                set = f.size() >= 8 ? f[7] : "idphotos";
            }
            add(set, f[0], f[1], face);
        }
    };
    read("portraits.csv");
    read("crops.csv");
    read("idphotos.csv");
    return photos;
}

// Loads the photo through the control as `kestrova register` does; the intake factor in k.
bool LoadThroughControl(const std::string& file, int& k) {
    CActiveKestrovaCtrl ctrl;
    HeadlessSite site(false);
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_inputImageURL = file;
    if (!ctrl.ImageLoadURL()) return false;
    k = (ctrl.m_photo.Width() < 240 || ctrl.m_photo.Height() < 320) ? 2 : 1;
    return GetWorkingImage().width > 0;
}

// The face whose eye midpoint is within half an eye distance of the pair's, with an eye distance
// within a factor of two (working pixels); -1 when none is.
int MatchFace(const std::vector<Face>& faces, int k, double lx, double ly, double rx, double ry) {
    const double d = std::hypot(rx - lx, ry - ly);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        const double fl[2] = {ToWorking(f.pt[0][0], k), ToWorking(f.pt[0][1], k)};
        const double fr[2] = {ToWorking(f.pt[1][0], k), ToWorking(f.pt[1][1], k)};
        const double fd = std::hypot(fr[0] - fl[0], fr[1] - fl[1]);
        const double mx = (lx + rx) / 2 - (fl[0] + fr[0]) / 2,
                     my = (ly + ry) / 2 - (fl[1] + fr[1]) / 2;
        if (fd >= 4 && std::hypot(mx, my) < fd / 2 && d > fd / 2 && d < 2 * fd) return int(i);
    }
    return -1;
}

// ---- Samples ---------------------------------------------------------------------------------

// The models that move a seed before it becomes a sample (prepare --after): a later stage of the
// cascade learns from the pairs the earlier stages hand it.
std::vector<PupilModel> gAfter;
// The frame of the stage that the samples are for (prepare and train take the same).
PupilFrame gFrame;
// measure --starts N --start-step S: N walks of each model from starts S model pixels apart.
int gStarts = 1, gStartStep = 1;

// Reads the models of a comma-separated list of files; false, with a message, for any that is
// not one.
bool ReadModels(const std::string& list, std::vector<PupilModel>& models) {
    std::stringstream names(list);
    std::string path;
    while (std::getline(names, path, ',')) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        models.emplace_back();
        if (!ReadPupilModel(bytes.data(), bytes.size(), models.back())) {
            std::fprintf(stderr, "kestrova_pupils: %s is not a pupil model\n", path.c_str());
            return false;
        }
    }
    return !models.empty();
}

struct Sample {
    std::vector<uint8_t> patch;  // kPupilPatchSide^2, column by column
    float pt[kParts][2];         // patch pixels; NAN where the part is not annotated
    uint8_t fromEngine = 0;
};

void MakeSample(const WorkingImage& w, const Face& f, int k, int lx, int ly, int rx, int ry,
                bool fromEngine, std::vector<Sample>& out) {
    if (!gAfter.empty()) {
        EnginePoint l{lx, ly}, r{rx, ry};
        for (const PupilModel& m : gAfter)
            PlacePrecisePupils(m, w.width, w.height, w.grey, l, r);
        lx = l.x, ly = l.y, rx = r.x, ry = r.y;
    }
    GreyPlane patch;
    if (!WarpPupilPatch(w.width, w.height, w.grey, lx, ly, rx, ry, patch, gFrame)) return;
    Sample s;
    s.patch.assign(patch.data(), patch.data() + std::size_t(kPupilPatchSide) * kPupilPatchSide);
    for (int p = 0; p < kParts; ++p) {
        if (!f.has[p]) {
            s.pt[p][0] = s.pt[p][1] = NAN;
            continue;
        }
        double u, v;
        WorkingToPatch(ToWorking(f.pt[p][0], k), ToWorking(f.pt[p][1], k), lx, ly, rx, ry, u, v,
                       gFrame);
        s.pt[p][0] = float(u / kPupilFixedOne);
        s.pt[p][1] = float(v / kPupilFixedOne);
    }
    s.fromEngine = fromEngine;
    out.push_back(std::move(s));
}

bool WriteSamples(const std::string& path, const std::vector<Sample>& samples) {
    std::ofstream o(path, std::ios::binary);
    const uint32_t n = uint32_t(samples.size());
    o.write(reinterpret_cast<const char*>(&n), 4);
    for (const Sample& s : samples) {
        o.write(reinterpret_cast<const char*>(s.patch.data()), std::streamsize(s.patch.size()));
        o.write(reinterpret_cast<const char*>(s.pt), sizeof s.pt);
        o.write(reinterpret_cast<const char*>(&s.fromEngine), 1);
    }
    return bool(o);
}

bool ReadSamples(const std::string& path, std::vector<Sample>& samples) {
    std::ifstream in(path, std::ios::binary);
    uint32_t n = 0;
    if (!in.read(reinterpret_cast<char*>(&n), 4)) return false;
    samples.resize(n);
    for (Sample& s : samples) {
        s.patch.resize(std::size_t(kPupilPatchSide) * kPupilPatchSide);
        in.read(reinterpret_cast<char*>(s.patch.data()), std::streamsize(s.patch.size()));
        in.read(reinterpret_cast<char*>(s.pt), sizeof s.pt);
        in.read(reinterpret_cast<char*>(&s.fromEngine), 1);
    }
    return bool(in);
}

// The face mirrored left to right in a photo of width w: x to w - 1 - x, and the parts that have
// a side (eyes, mouth corners) swapped.
Face Mirrored(const Face& f, int w) {
    Face m = f;
    const int swap[kParts] = {1, 0, 2, 4, 3};
    for (int p = 0; p < kParts; ++p) {
        m.pt[p][0] = w - 1 - f.pt[swap[p]][0];
        m.pt[p][1] = f.pt[swap[p]][1];
        m.has[p] = f.has[swap[p]];
    }
    return m;
}

// The samples of the photo the engine holds, whose annotated faces are `faces` (photo pixels,
// intake factor k): every pair that the described eye finding places on one of them (the strict
// run, all face results before the capacity is applied), and `jitter` copies of each annotated
// pair moved at random: the midpoint by 0.12 eye distances, the scale by 10 %, the roll by 6
// degrees, each eye on its own by 0.06 (standard deviations).
void AddSeeds(const std::vector<Face>& faces, int k, int jitter, std::mt19937& rng,
              std::vector<Sample>& samples, int& engineSeeds) {
    std::normal_distribution<double> gauss(0, 1);
    const WorkingImage& w = GetWorkingImage();
    MakeFacialImageCore(kMaxFaceResults, 1, false);
    for (int i = 0; i < FaceResultCount(); ++i) {
        const FaceResult& r = GetFaceResult(i);
        const int m = MatchFace(faces, k, r.leftEye.x, r.leftEye.y, r.rightEye.x, r.rightEye.y);
        if (m < 0) continue;
        MakeSample(w, faces[std::size_t(m)], k, r.leftEye.x, r.leftEye.y, r.rightEye.x,
                   r.rightEye.y, true, samples);
        ++engineSeeds;
    }
    for (const Face& f : faces) {
        const double lx = ToWorking(f.pt[0][0], k), ly = ToWorking(f.pt[0][1], k);
        const double rx = ToWorking(f.pt[1][0], k), ry = ToWorking(f.pt[1][1], k);
        const double d = std::hypot(rx - lx, ry - ly);
        if (d < 8) continue;
        for (int j = 0; j < jitter; ++j) {
            const double mx = (lx + rx) / 2 + gauss(rng) * 0.12 * d;
            const double my = (ly + ry) / 2 + gauss(rng) * 0.12 * d;
            const double s = std::exp(gauss(rng) * 0.10);
            const double a = std::atan2(ry - ly, rx - lx) + gauss(rng) * 6 * M_PI / 180;
            const double hx = std::cos(a) * d * s / 2, hy = std::sin(a) * d * s / 2;
            const int slx = int(std::lround(mx - hx + gauss(rng) * 0.06 * d));
            const int sly = int(std::lround(my - hy + gauss(rng) * 0.06 * d));
            const int srx = int(std::lround(mx + hx + gauss(rng) * 0.06 * d));
            const int sry = int(std::lround(my + hy + gauss(rng) * 0.06 * d));
            MakeSample(w, f, k, slx, sly, srx, sry, false, samples);
        }
    }
}

// The ID photos (the photos the control registers) are few beside the crops and portraits:
// idJitter, when above jitter, gives them more jittered copies.
int Prepare(const std::string& data, int jitter, int idJitter, bool mirror, unsigned seed,
            const std::string& out) {
    std::vector<Photo> photos = LoadPhotos(data);
    std::mt19937 rng(seed);
    std::vector<Sample> samples;
    int used = 0, engineSeeds = 0;
    for (const Photo& ph : photos) {
        if (ph.split != "train" || trainer::InSelectionPart(ph.path)) continue;
        int k = 1;
        if (!LoadThroughControl((fs::path(data) / ph.path).string(), k)) continue;
        ++used;
        const bool idPhoto = ph.path.rfind("idphotos/", 0) == 0;
        const int copies = idPhoto ? std::max(jitter, idJitter) : jitter;
        AddSeeds(ph.faces, k, copies, rng, samples, engineSeeds);
        if (mirror) {
            // The photo mirrored left to right, with eye finding run on it again: its seeds are
            // what the engine places on a mirrored face, not the mirror image of this photo's
            // (eye finding is not symmetric, and the trees must learn its own leanings).
            WorkingImage& w = MutableWorkingImage();
            for (int x = 0; x < w.width / 2; ++x)
                for (int y = 0; y < w.height; ++y) {
                    std::swap(w.grey(x, y), w.grey(w.width - 1 - x, y));
                    std::swap(w.colour(x, y), w.colour(w.width - 1 - x, y));
                }
            std::vector<Face> faces;
            for (const Face& f : ph.faces)
                faces.push_back(Mirrored(f, w.width / k));
            AddSeeds(faces, k, copies, rng, samples, engineSeeds);
        }
        if (used % 1000 == 0)
            std::fprintf(stderr, "  %d photos, %zu samples (%d from eye finding)\n", used,
                         samples.size(), engineSeeds);
    }
    std::fprintf(stderr, "prepare: %d photos, %zu samples, %d from eye finding\n", used,
                 samples.size(), engineSeeds);
    return WriteSamples(out, samples) ? 0 : 1;
}

// ---- Training --------------------------------------------------------------------------------

// The trained dlib predictor, taken apart through its own serialization.
PupilModel Convert(const dlib::shape_predictor& sp, int shift) {
    std::stringstream ss;
    dlib::serialize(sp, ss);
    int version = 0;
    dlib::matrix<float, 0, 1> initial;
    std::vector<std::vector<dlib::impl::regression_tree>> forests;
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
    dlib::deserialize(version, ss);
    dlib::deserialize(initial, ss);
    dlib::deserialize(forests, ss);
    dlib::deserialize(anchors, ss);
    dlib::deserialize(deltas, ss);
    // dlib's shapes are in units of the box (0,0)-(side-1, side-1) of the model's frame.
    const double unit = ((kPupilPatchSide << shift) - 1) * double(kPupilFixedOne);
    auto fixed = [&](double v) {
        return int32_t(std::lround(std::clamp(v * unit, -32767.0, 32767.0)));
    };
    PupilModel m;
    m.parts = int(initial.size() / 2);
    m.leftEye = 0;
    m.rightEye = 1;
    m.depth = 0;
    m.shift = shift;
    for (long i = 0; i < initial.size(); ++i)
        m.meanShape.push_back(fixed(initial(i)));
    for (std::size_t l = 0; l < forests.size(); ++l) {
        PupilLevel level;
        for (std::size_t i = 0; i < anchors[l].size(); ++i)
            level.features.push_back({uint8_t(anchors[l][i]), int16_t(fixed(deltas[l][i].x())),
                                      int16_t(fixed(deltas[l][i].y()))});
        for (const auto& tree : forests[l]) {
            PupilTree t;
            for (const auto& s : tree.splits)
                t.splits.push_back(
                    {uint16_t(s.idx1), uint16_t(s.idx2),
                     int16_t(std::clamp(std::floor(s.thresh), -32768.0f, 32767.0f))});
            for (const auto& leaf : tree.leaf_values)
                for (long i = 0; i < leaf.size(); ++i)
                    t.leaves.push_back(int16_t(fixed(leaf(i))));
            m.depth = int(std::lround(std::log2(double(tree.leaf_values.size()))));
            level.trees.push_back(std::move(t));
        }
        m.levels.push_back(std::move(level));
    }
    return m;
}

int Train(const std::string& samplesPath, const std::string& out,
          const std::map<std::string, double>& opt) {
    std::vector<Sample> samples;
    if (!ReadSamples(samplesPath, samples)) {
        std::fprintf(stderr, "kestrova_pupils: cannot read %s\n", samplesPath.c_str());
        return 1;
    }
    dlib::array<dlib::array2d<unsigned char>> images;
    std::vector<std::vector<dlib::full_object_detection>> objects;
    images.resize(samples.size());
    objects.resize(samples.size());
    // The model's frame: the patch enlarged 2^shift times by pixel repetition, so that the whole
    // pixels dlib takes as targets are finer than a patch pixel.
    const int shift = int(opt.count("shift") ? opt.at("shift") : 0);
    const int side = kPupilPatchSide << shift, k = 1 << shift;
    const dlib::rectangle box(0, 0, side - 1, side - 1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        images[i].set_size(side, side);
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                images[i][y][x] =
                    s.patch[std::size_t(x >> shift) * kPupilPatchSide + std::size_t(y >> shift)];
        auto frame = [&](float u) { return std::lround(k * (u + 0.5) - 0.5); };
        std::vector<dlib::point> parts(kParts);
        for (int p = 0; p < kParts; ++p)
            parts[p] = std::isnan(s.pt[p][0]) ? dlib::OBJECT_PART_NOT_PRESENT
                                              : dlib::point(frame(s.pt[p][0]), frame(s.pt[p][1]));
        objects[i].push_back(dlib::full_object_detection(box, parts));
    }
    auto get = [&](const char* k, double d) {
        auto it = opt.find(k);
        return it == opt.end() ? d : it->second;
    };
    dlib::shape_predictor_trainer trainer;
    trainer.set_cascade_depth(unsigned(get("levels", 10)));
    trainer.set_num_trees_per_cascade_level(unsigned(get("trees", 200)));
    trainer.set_tree_depth(unsigned(get("depth", 4)));
    trainer.set_nu(get("nu", 0.1));
    trainer.set_oversampling_amount(unsigned(get("oversampling", 10)));
    trainer.set_feature_pool_size(unsigned(get("pool", 400)));
    trainer.set_num_test_splits(unsigned(get("splits", 20)));
    trainer.set_lambda(get("lambda", 0.1));
    trainer.set_feature_pool_region_padding(get("padding", 0.1));
    trainer.set_num_threads(unsigned(get("threads", 4)));
    trainer.set_random_seed(std::to_string(unsigned(get("seed", 1))));
    trainer.be_verbose();
    std::fprintf(stderr, "train: %zu samples\n", samples.size());
    const dlib::shape_predictor sp = trainer.train(images, objects);
    PupilModel m = Convert(sp, shift);
    m.frame = gFrame;
    const std::vector<uint8_t> bytes = WritePupilModel(m);
    PupilModel check;
    if (!ReadPupilModel(bytes.data(), bytes.size(), check)) {
        std::fprintf(stderr, "kestrova_pupils: the written model does not read back\n");
        return 1;
    }
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::fprintf(stderr, "train: wrote %s (%zu bytes)\n", out.c_str(), bytes.size());
    return o ? 0 : 1;
}

// ---- Measuring -------------------------------------------------------------------------------

double WorseEye(const Face& f, int k, EnginePoint l, EnginePoint r) {
    const double d = f.Distance();
    const double el = std::hypot(ToPhoto(l.x, k) - f.pt[0][0], ToPhoto(l.y, k) - f.pt[0][1]);
    const double er = std::hypot(ToPhoto(r.x, k) - f.pt[1][0], ToPhoto(r.y, k) - f.pt[1][1]);
    return std::max(el, er) / d;
}

int Measure(const std::string& data, const std::string& modelPath, const std::string& split,
            int passes) {
    std::vector<PupilModel> models;
    if (!ReadModels(modelPath, models)) return 1;
    struct Tally {
        int faces = 0, found = 0, before[3] = {}, after[3] = {};
        double bias[2][2] = {};  // described, precise: mean x and y error (eye distances)
    };
    std::map<std::string, Tally> t;
    const double bars[3] = {0.05, 0.10, 0.25};
    for (const Photo& ph : LoadPhotos(data)) {
        if (split == "select" ? ph.split != "train" || !trainer::InSelectionPart(ph.path)
                              : ph.split != split)
            continue;
        int k = 1;
        if (!LoadThroughControl((fs::path(data) / ph.path).string(), k)) continue;
        Tally& s = t[ph.set];
        s.faces += int(ph.faces.size());
        if (!MakeFacialImageCore(1, 1, false)) continue;
        const FaceResult& r = GetFaceResult(0);
        const int m = MatchFace(ph.faces, k, r.leftEye.x, r.leftEye.y, r.rightEye.x, r.rightEye.y);
        if (m < 0) continue;
        ++s.found;
        const Face& f = ph.faces[std::size_t(m)];
        EnginePoint l = r.leftEye, rr = r.rightEye;
        const double e0 = WorseEye(f, k, l, rr);
        const WorkingImage& w = GetWorkingImage();
        for (int p = 0; p < passes; ++p)
            for (const PupilModel& model : models) {
                if (gStarts <= 1) {
                    PlacePrecisePupils(model, w.width, w.height, w.grey, l, rr);
                    continue;
                }
                // Several walks from starts moved by a model pixel, their pairs averaged.
                double sx[2] = {}, sy[2] = {};
                int n = 0;
                const int offsets[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                for (int i = 0; i < gStarts && i < 5; ++i) {
                    PupilModel moved = model;
                    for (int q = 0; q < moved.parts; ++q) {
                        moved.meanShape[2 * q] += offsets[i][0] * kPupilFixedOne * gStartStep;
                        moved.meanShape[2 * q + 1] += offsets[i][1] * kPupilFixedOne * gStartStep;
                    }
                    EnginePoint a = l, b = rr;
                    if (!PlacePrecisePupils(moved, w.width, w.height, w.grey, a, b)) continue;
                    sx[0] += a.x, sy[0] += a.y, sx[1] += b.x, sy[1] += b.y;
                    ++n;
                }
                if (n == 0) continue;
                l = {int(std::lround(sx[0] / n)), int(std::lround(sy[0] / n))};
                rr = {int(std::lround(sx[1] / n)), int(std::lround(sy[1] / n))};
            }
        const double e1 = WorseEye(f, k, l, rr);
        auto bias = [&](int which, EnginePoint a, EnginePoint b) {
            const double d = f.Distance();
            s.bias[which][0] +=
                (ToPhoto(a.x, k) - f.pt[0][0] + ToPhoto(b.x, k) - f.pt[1][0]) / (2 * d);
            s.bias[which][1] +=
                (ToPhoto(a.y, k) - f.pt[0][1] + ToPhoto(b.y, k) - f.pt[1][1]) / (2 * d);
        };
        bias(0, r.leftEye, r.rightEye);
        bias(1, l, rr);
        for (int b = 0; b < 3; ++b) {
            s.before[b] += e0 <= bars[b];
            s.after[b] += e1 <= bars[b];
        }
    }
    std::printf(
        "| set | faces | found | described <= 0.05 / 0.10 / 0.25 | precise <= 0.05 / 0.10 / 0.25 "
        "|\n|---|---|---|---|---|\n");
    for (const auto& entry : t) {
        const std::string& set = entry.first;
        const auto& s = entry.second;
        auto pc = [&](int n) { return s.faces ? 100.0 * n / s.faces : 0.0; };
        const double n = std::max(1, s.found);
        std::printf(
            "| %s | %d | %.1f %% | %.1f / %.1f / %.1f | %.1f / %.1f / %.1f | mean error "
            "x, y: described %+.3f %+.3f, precise %+.3f %+.3f |\n",
            set.c_str(), s.faces, pc(s.found), pc(s.before[0]), pc(s.before[1]), pc(s.before[2]),
            pc(s.after[0]), pc(s.after[1]), pc(s.after[2]), s.bias[0][0] / n, s.bias[0][1] / n,
            s.bias[1][0] / n, s.bias[1][1] / n);
    }
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: kestrova_pupils prepare [--data DIR] [--jitter N] [--id-jitter N] [--mirror 1]\n"
        "                       [--seed S] [--after MODEL[,MODEL...]] [--eye-distance D]\n"
        "                       [--eye-row R] --out SAMPLES\n"
        "       kestrova_pupils train --samples SAMPLES --out MODEL [--levels N] [--trees N]\n"
        "                       [--depth N] [--nu X] [--oversampling N] [--pool N]\n"
        "                       [--splits N] [--lambda X] [--padding X] [--shift 0|1]\n"
        "                       [--threads N] [--seed S] [--eye-distance D] [--eye-row R]\n"
        "       kestrova_pupils measure --model MODEL[,MODEL...] [--data DIR] [--split "
        "select|val]\n"
        "                       [--passes N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    std::string data = "../shared/data", out, samples, model, split = "select";
    int jitter = 2, idJitter = 0;
    bool mirror = false;
    unsigned seed = 20261231;
    std::map<std::string, double> opt;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        if (a == "--data")
            data = v;
        else if (a == "--out")
            out = v;
        else if (a == "--samples")
            samples = v;
        else if (a == "--model")
            model = v;
        else if (a == "--split")
            split = v;
        else if (a == "--jitter")
            jitter = std::atoi(v.c_str());
        else if (a == "--id-jitter")
            idJitter = std::atoi(v.c_str());
        else if (a == "--mirror")
            mirror = v == "1";
        else if (a == "--eye-distance")
            gFrame.eyeDistance = std::atoi(v.c_str());
        else if (a == "--eye-row")
            gFrame.eyeRow = std::atoi(v.c_str());
        else if (a == "--after" && cmd == "prepare") {
            if (!ReadModels(v, gAfter)) return 1;
        } else if (a == "--seed" && cmd == "prepare")
            seed = unsigned(std::atol(v.c_str()));
        else
            opt[a.substr(2)] = std::atof(v.c_str());
    }
    data = fs::absolute(data).lexically_normal().string();
    if (cmd != "train" && !fs::exists(data + "/crops.csv")) {
        std::fprintf(stderr, "kestrova_pupils: the face data is not in %s\n", data.c_str());
        return 1;
    }
    if (cmd != "train" && !ModuleStartup()) {
        std::fprintf(stderr, "kestrova_pupils: the engine did not start\n");
        return 1;
    }
    if (cmd == "prepare" && !out.empty()) return Prepare(data, jitter, idJitter, mirror, seed, out);
    if (cmd == "train" && !out.empty() && !samples.empty()) return Train(samples, out, opt);
    if (cmd == "measure" && !model.empty()) {
        if (opt.count("starts")) gStarts = int(opt["starts"]);
        if (opt.count("start-step")) gStartStep = int(opt["start-step"]);
        return Measure(data, model, split, opt.count("passes") ? int(opt["passes"]) : 1);
    }
    return Usage();
}
