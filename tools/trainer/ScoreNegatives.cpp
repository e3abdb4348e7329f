// kestrova_score_negatives: writes the face-score patches that the lenient run gives photos
// without an upright face, for kestrova_trainer --score-negatives.
//
// For every train photo outside the selection tenth it takes the non-face photos (plain, mirrored,
// and turned by 90, 180 and 270 degrees) and the face photos turned by 90, 180 and 270 degrees,
// hands each to the engine as the control does (small photos doubled), runs the lenient facial
// image run, and then, for every candidate of that run, the engine's own eye finding on that
// candidate alone: its best pair (or the pair that passed) makes the facial image, as the
// lenient run makes it for the candidate it ends on. Each facial image goes through
// Determination's processing, and the 62 x 62 patch its face score reads (the grey face region,
// stretched) is written out.
//
// The candidates and the pairs are those of the model the engine runs (the shipped one, or
// --model): patches for a model still to be trained are those its predecessor meets. --part I/N
// takes the I-th of N shares of the photos, so that several processes can share the work.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "control/Module.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "engine/FaceClassifier.h"
#include "hosts/cli/ModelFile.h"
#include "imaging/KitImage.h"
#include "tools/trainer/ScorePatch.h"
#include "tools/trainer/TrainerImage.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

long gMismatches = 0;

struct Tally {
    long photos = 0, patches = 0, high = 0;
};

// The lenient run on the picture, then every candidate's own facial image.
void PatchesOf(const KitImage& img, std::vector<std::vector<uint8_t>>& out, Tally& t) {
    const ImageView view = img.View();
    const int k = view.width < 240 || view.height < 320 ? 2 : 1;
    if (!SetWorkingImageFromRows(view.width, view.height, view.pixels,
                                 std::size_t(view.strideBytes), k))
        return;
    ++t.photos;
    for (trainer::CandidatePatch& p : trainer::LenientCandidatePatches()) {
        gMismatches += !p.agrees;
        t.high += p.score >= 85;
        ++t.patches;
        out.push_back(std::move(p.patch));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = "../shared/data", model, out = "score-negatives.bin";
    int limit = 0, part = 0, parts = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--data")
            data = next();
        else if (a == "--model")
            model = next();
        else if (a == "--out")
            out = next();
        else if (a == "--limit")
            limit = std::atoi(next().c_str());
        else if (a == "--part" && std::sscanf(next().c_str(), "%d/%d", &part, &parts) == 2 &&
                 parts >= 1 && part >= 0 && part < parts)
            continue;
        else {
            std::fprintf(stderr,
                         "usage: kestrova_score_negatives [--data DIR] [--model FILE] [--out FILE] "
                         "[--limit PHOTOS] [--part I/N]\n");
            return 2;
        }
    }
    if (!ModuleStartup()) {
        std::fprintf(stderr, "kestrova_score_negatives: the engine did not start\n");
        return 1;
    }
    if (!model.empty() && !UseFaceClassifierFile(model)) {
        std::fprintf(stderr, "kestrova_score_negatives: %s is not a classifier\n", model.c_str());
        return 1;
    }
    // Determination writes a debug copy of each facial image; keep it out of the way.
    const fs::path scratch =
        fs::temp_directory_path() / ("kestrova_score_negatives_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    SetDebugCopyFolder(scratch.string());

    std::vector<std::vector<uint8_t>> patches;
    Tally nonfaces, turned;
    for (const char* csv : {"nonfaces.csv", "idphotos.csv", "portraits.csv", "crops.csv"}) {
        std::ifstream in(data + "/" + csv);
        if (!in) {
            std::fprintf(stderr, "kestrova_score_negatives: no %s in %s\n", csv, data.c_str());
            return 1;
        }
        const bool faces = std::strcmp(csv, "nonfaces.csv") != 0;
        std::string line, last;
        int seen = 0;  // photos of this file
        std::getline(in, line);
        while (std::getline(in, line)) {
            const auto f = trainer::SplitCsvLine(line);
            if (f.size() < 2 || f[1] != "train" || trainer::InSelectionPart(f[0])) continue;
            if (f[0] == last) continue;  // a photo with several faces
            last = f[0];
            if (std::hash<std::string>{}(f[0]) % uint64_t(parts) != uint64_t(part)) continue;
            if (limit > 0 && ++seen > limit) break;
            KitImage img;
            if (!img.Load(data + "/" + f[0])) {
                std::fprintf(stderr, "kestrova_score_negatives: skipped %s\n", f[0].c_str());
                continue;
            }
            Tally& t = faces ? turned : nonfaces;
            if (!faces) {
                PatchesOf(img, patches, t);
                KitImage m = img;
                if (m.MirrorHorizontal()) PatchesOf(m, patches, t);
            }
            for (int turn = 0; turn < 3; ++turn) {
                KitImage r = img;
                if (turn == 0 ? r.Rotate(90) : turn == 1 ? r.Rotate180() : r.Rotate(-90))
                    PatchesOf(r, patches, t);
            }
        }
        std::fprintf(stderr, "%s done: %zu patches so far\n", csv, patches.size());
    }
    if (gMismatches > 0) {
        std::fprintf(stderr,
                     "kestrova_score_negatives: %ld patches differ from the face score's own\n",
                     gMismatches);
        return 1;
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    const uint32_t n = uint32_t(patches.size());
    o.write("KSN1", 4);
    o.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& p : patches)
        o.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    if (!o) {
        std::fprintf(stderr, "kestrova_score_negatives: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "wrote %s: %u patches; non-face photos %ld runs, %ld patches, %ld scoring 85 or "
                 "more; turned face photos %ld runs, %ld patches, %ld scoring 85 or more\n",
                 out.c_str(), n, nonfaces.photos, nonfaces.patches, nonfaces.high, turned.photos,
                 turned.patches, turned.high);
    return 0;
}
