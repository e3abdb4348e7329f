// The face-score negatives the trainer learns from are the lenient run's own: for photos without
// an upright face, the facial image the control's lenient run makes is one of the candidates'
// facial images that kestrova_score_negatives writes, and each written patch is the one
// Determination's face score reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Assessment.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/support/TestSupport.h"
#include "tools/trainer/ScorePatch.h"

namespace kestrova {
namespace {

bool SamePlane(const ColourPlane& a, const ColourPlane& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    return std::equal(a.data(), a.data() + std::size_t(a.width()) * std::size_t(a.height()),
                      b.data());
}

std::vector<std::filesystem::path> ValPhotos(const char* csv, std::size_t count) {
    std::vector<std::filesystem::path> out;
    std::ifstream in(test::SharedDataDir() / csv);
    std::string line;
    std::getline(in, line);
    while (out.size() < count && std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, split;
        std::getline(fields, path, ',');
        std::getline(fields, split, ',');
        if (split == "val") out.push_back(test::SharedDataDir() / path);
    }
    return out;
}

TEST(ScorePatch, AnyFacialImageGivesTheFaceScoresOwnPatch) {
    ASSERT_TRUE(ModuleStartup());
    test::ScratchDir dir;
    SetDebugCopyFolder(dir.path().string());
    // Flat, striped and noisy facial images: the patch's stage score and tests give the score.
    for (int kind = 0; kind < 3; ++kind) {
        ColourPlane facial(kFacialWidth, kFacialHeight);
        uint32_t r = 12345;
        for (int x = 0; x < kFacialWidth; ++x)
            for (int y = 0; y < kFacialHeight; ++y) {
                r = r * 1664525u + 1013904223u;
                const uint8_t v = kind == 0   ? 128
                                  : kind == 1 ? uint8_t((y / 7) % 2 ? 200 : 40)
                                              : uint8_t(r >> 24);
                facial(x, y) = Rgb{v, uint8_t(v / 2), uint8_t(255 - v)};
            }
        const trainer::CandidatePatch p = trainer::FaceScorePatch(facial);
        EXPECT_TRUE(p.agrees) << "kind " << kind;
        EXPECT_EQ(p.patch.size(), std::size_t(kFacePatchSide) * kFacePatchSide);
        EXPECT_TRUE(SamePlane(p.facial, facial)) << "the facial image given must stay as it was";
    }
}

TEST(ScorePatch, LenientRunEndsOnOneOfTheCandidatePatches) {
    KESTROVA_REQUIRE_SHARED_DATA();
    ASSERT_TRUE(ModuleStartup());
    test::ScratchDir dir;
    std::vector<std::filesystem::path> photos = ValPhotos("nonfaces.csv", 8);
    for (const auto& p : ValPhotos("idphotos.csv", 3))
        photos.push_back(p);
    ASSERT_FALSE(photos.empty());
    int made = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const bool idPhoto = i >= photos.size() - 3;
        HeadlessSite site(false);
        CActiveKestrovaCtrl c;
        c.SetSite(&site);
        c.m_silentMode = true;
        ASSERT_TRUE(c.m_photo.Load(photos[i].string())) << photos[i];
        if (idPhoto) {  // upside down: no upright face
            ASSERT_TRUE(c.m_photo.Rotate180());
        }
        c.PassPhotoToEngine();
        c.m_autoRun = true;
        if (!c.MakeFacialImage()) continue;
        ++made;
        const ColourPlane facial = GetFaceResult(0).colourFacial;
        SetDebugCopyFolder(dir.path().string());
        c.PassPhotoToEngine();  // the photo afresh, as the tool hands each one over
        const std::vector<trainer::CandidatePatch> patches = trainer::LenientCandidatePatches();
        bool found = false;
        for (const trainer::CandidatePatch& p : patches) {
            EXPECT_TRUE(p.agrees) << photos[i];
            found |= SamePlane(p.facial, facial);
        }
        EXPECT_TRUE(found) << photos[i] << ": the lenient run's facial image is none of the "
                           << patches.size() << " candidates'";
        // The engine is left as the run left it: the control's own assessment still judges its
        // facial image.
        EXPECT_TRUE(SamePlane(GetFaceResult(0).colourFacial, facial)) << photos[i];
        c.AssessFacialImage();
        int32_t score = -1;
        for (const trainer::CandidatePatch& p : patches)
            if (SamePlane(p.facial, facial)) score = p.score;
        EXPECT_EQ(g_nDeterminationScore, score) << photos[i];
    }
    EXPECT_GT(made, 0) << "no photo gave a facial image in the lenient run";
}

}  // namespace
}  // namespace kestrova
