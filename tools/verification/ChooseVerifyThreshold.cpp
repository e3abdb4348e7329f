// kestrova_verify_threshold: makes the facial image of every train photo of the face data that
// shows a known person (yale and caltech ID photos, the named lfw_5590 crops), compares photos as
// `kestrova verify` does (the second photo as the probe against the first as the reference) and
// prints, for every threshold, the share of same-person pairs matched and of different-person
// pairs falsely matched. Same-person pairs are photos of one person taken at other times, in other
// light or places; different-person pairs are every pair of two people within a set (a random
// sample of them for the crops, whose train split holds one crop of each name, so they give no
// same-person pairs). Only the train split is read.
//
//   kestrova_verify_threshold [--data DIR] [--pairs FILE] [--described]
//
// DIR is the face data (default ../shared/data beside the checkout); --pairs writes every pair as
// CSV (set, same, reference, probe, similarity). The facial images are made in the precise mode,
// as verify makes them; --described leaves it off, as verify --described does.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/FacialStore.h"
#include "control/Module.h"
#include "engine/Verification.h"
#include "hosts/cli/HeadlessSite.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

struct Photo {
    std::string path;    // relative to the data folder
    std::string set;     // yale, caltech, lfw
    std::string person;  // unique within the set
    std::vector<Rgb> facial;
};

// The caltech photos are numbered in runs of one person each; the first number of each run among
// the train photos (image_0001 to image_0170), found by looking at them.
constexpr int kCaltechRunStarts[] = {1, 22, 42, 47, 69, 90, 113, 133, 138, 159, 164, 169, 171};

std::string CaltechPerson(const std::string& name) {
    const int n = std::atoi(name.c_str() + std::strlen("image_"));
    for (size_t k = 0; k + 1 < std::size(kCaltechRunStarts); ++k)
        if (n >= kCaltechRunStarts[k] && n < kCaltechRunStarts[k + 1]) return std::to_string(k);
    return {};
}

std::vector<std::vector<std::string>> TrainRows(const fs::path& csv) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');)
            f.push_back(cell);
        if (f.size() >= 2 && f[1] == "train") rows.push_back(f);
    }
    return rows;
}

std::vector<Photo> KnownPeople(const fs::path& data) {
    std::vector<Photo> photos;
    for (const auto& f : TrainRows(data / "idphotos.csv")) {
        const std::string name = fs::path(f[0]).filename().string();
        if (f[0].starts_with("idphotos/yale/"))
            photos.push_back({f[0], "yale", name.substr(0, name.find('.')), {}});
        else if (f[0].starts_with("idphotos/caltech/"))
            if (std::string p = CaltechPerson(name); !p.empty())
                photos.push_back({f[0], "caltech", p, {}});
    }
    std::vector<Photo> crops;
    for (const auto& f : TrainRows(data / "crops.csv")) {
        if (!f[0].starts_with("crops/lfw_5590/")) continue;
        const std::string name = fs::path(f[0]).stem().string();
        const std::string person = name.substr(0, name.rfind('_'));
        crops.push_back({f[0], "lfw", person, {}});
    }
    photos.insert(photos.end(), crops.begin(), crops.end());
    return photos;
}

// The facial image verify compares, or empty when none is made.
std::vector<Rgb> FacialImage(const fs::path& file, bool precise) {
    HeadlessSite site(false);
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_imageMode = 0;
    ctrl.m_precisePupils = precise;  // verify's default: on (--described turns it off)
    ctrl.m_inputImageURL = fs::absolute(file).string();
    if (!ctrl.ImageLoadURL() || !ctrl.MakeFacialImage()) return {};
    const FacialStore* store = ctrl.SelectedStore(0);
    if (!store || !store->filled) return {};
    return {store->cells.begin(), store->cells.end()};
}

struct Pair {
    const Photo* reference;
    const Photo* probe;
    bool same;
    int similarity = 0;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path data = fs::path(KESTROVA_SOURCE_DIR) / ".." / "shared" / "data";
    std::string pairsFile;
    bool precise = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--described") {
            precise = false;
        } else if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (a == "--pairs" && i + 1 < argc) {
            pairsFile = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: kestrova_verify_threshold [--data DIR] [--pairs FILE] "
                         "[--described]\n");
            return 2;
        }
    }
    if (!fs::exists(data / "idphotos.csv") || !fs::exists(data / "crops.csv")) {
        std::fprintf(stderr, "kestrova_verify_threshold: no face data in %s\n",
                     data.string().c_str());
        return 2;
    }
    if (!ModuleStartup()) {
        std::fprintf(stderr, "kestrova_verify_threshold: the engine did not start\n");
        return 1;
    }
    std::vector<Photo> photos = KnownPeople(data);
    std::map<std::string, std::pair<int, int>> made;  // set -> (photos, facial images)
    for (Photo& p : photos) {
        p.facial = FacialImage(data / p.path, precise);
        ++made[p.set].first;
        if (!p.facial.empty()) ++made[p.set].second;
    }
    for (const auto& [set, n] : made)
        std::printf("%-8s %5d train photos, %5d with a facial image\n", set.c_str(), n.first,
                    n.second);

    // Same-person pairs: every pair of one person's photos. Different-person pairs: every pair of
    // two people within yale and caltech; for the crops, each photo against 20 photos of others.
    std::map<std::string, std::vector<const Photo*>> bySet;
    for (const Photo& p : photos)
        if (!p.facial.empty()) bySet[p.set].push_back(&p);
    std::vector<Pair> pairs;
    std::mt19937 random(20261231);
    for (auto& [set, list] : bySet) {
        for (size_t a = 0; a < list.size(); ++a)
            for (size_t b = a + 1; b < list.size(); ++b) {
                const bool same = list[a]->person == list[b]->person;
                if (same || set != "lfw") pairs.push_back({list[a], list[b], same});
            }
        if (set == "lfw") {
            std::uniform_int_distribution<size_t> pick(0, list.size() - 1);
            for (const Photo* p : list)
                for (int k = 0; k < 20;) {
                    const Photo* q = list[pick(random)];
                    if (q->person == p->person) continue;
                    pairs.push_back({p, q, false});
                    ++k;
                }
        }
    }
    for (Pair& pair : pairs)
        pair.similarity =
            VerifyFacialImages(pair.probe->facial.data(), pair.reference->facial.data());

    if (!pairsFile.empty()) {
        std::ofstream out(pairsFile);
        out << "set,same,reference,probe,similarity\n";
        for (const Pair& p : pairs)
            out << p.reference->set << ',' << (p.same ? 1 : 0) << ',' << p.reference->path << ','
                << p.probe->path << ',' << p.similarity << '\n';
    }

    // One row per threshold: the share of same-person pairs matched per set and in all, and the
    // share of different-person pairs matched (the false-match rate).
    std::map<std::string, int> sameCount;
    int sameAll = 0, different = 0;
    for (const Pair& p : pairs) {
        if (p.same) {
            ++sameCount[p.reference->set];
            ++sameAll;
        } else {
            ++different;
        }
    }
    std::vector<std::string> sets;  // those with same-person pairs
    for (const auto& [set, n] : sameCount)
        sets.push_back(set);
    std::printf("\n%d same-person pairs (", sameAll);
    for (const std::string& s : sets)
        std::printf("%s %d%s", s.c_str(), sameCount[s], s == sets.back() ? "" : ", ");
    std::printf("), %d different-person pairs\n\n", different);
    std::printf("| threshold | false matches | false-match rate | same person matched |");
    for (const std::string& s : sets)
        std::printf(" %s |", s.c_str());
    std::printf("\n|---|---|---|---|");
    for (size_t k = 0; k < sets.size(); ++k)
        std::printf("---|");
    std::printf("\n");
    std::vector<int> thresholds;
    for (int t = 30; t < 100; t += 3)
        thresholds.push_back(t);
    thresholds.push_back(100);
    for (int t : thresholds) {
        int falseMatches = 0, matched = 0;
        std::map<std::string, int> matchedBySet;
        for (const Pair& p : pairs) {
            if (p.similarity < t) continue;
            if (p.same) {
                ++matched;
                ++matchedBySet[p.reference->set];
            } else {
                ++falseMatches;
            }
        }
        std::printf("| %d | %d | %.4f %% | %.1f %% |", t, falseMatches,
                    100.0 * falseMatches / std::max(1, different),
                    100.0 * matched / std::max(1, sameAll));
        for (const std::string& s : sets)
            std::printf(" %.1f %% |", 100.0 * matchedBySet[s] / std::max(1, sameCount[s]));
        std::printf("\n");
    }
    ModuleShutdown();
    return 0;
}
