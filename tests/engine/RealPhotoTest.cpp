// Real photos from the shared face data: the pipeline ends cleanly on portraits and on photos
// without faces, and every pupil it reports lies inside the photo. (How often it finds the right
// face depends on the classifier; that is measured by the evaluation tools, not asserted here.)
#include <fstream>
#include <sstream>

#include "control/CActiveKestrovaCtrl.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

// The first `count` validation photos listed in a CSV of the face data.
std::vector<std::filesystem::path> ValidationPhotos(const char* csv, std::size_t count) {
    std::vector<std::filesystem::path> out;
    std::ifstream in(SharedDataDir() / csv);
    std::string line;
    std::getline(in, line);  // header
    while (out.size() < count && std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, split;
        std::getline(fields, path, ',');
        std::getline(fields, split, ',');
        if (split == "val") out.push_back(SharedDataDir() / path);
    }
    return out;
}

TEST_F(EngineTest, RealPhotosEndCleanlyWithPupilsInsideThePhoto) {
    KESTROVA_REQUIRE_SHARED_DATA();
    std::vector<std::filesystem::path> photos = ValidationPhotos("portraits.csv", 12);
    for (const auto& p : ValidationPhotos("nonfaces.csv", 6))
        photos.push_back(p);
    ASSERT_FALSE(photos.empty()) << "no validation photos listed";
    for (const auto& path : photos) {
        HeadlessSite site(false);
        CActiveKestrovaCtrl c;
        c.SetSite(&site);
        c.m_silentMode = true;
        ASSERT_TRUE(c.m_photo.Load(path.string())) << path;
        c.PassPhotoToEngine();
        const bool made = c.MakeFacialImage();
        EXPECT_EQ(c.m_detectionResultCode, made ? kDetectionOk : kDetectionNoFace) << path;
        EXPECT_EQ(site.waitDepth(), 0) << path;
        if (!made) continue;
        const WorkingImage& w = GetWorkingImage();
        for (const EnginePoint& e : {GetFaceResult(0).leftEye, GetFaceResult(0).rightEye})
            EXPECT_TRUE(e.x >= 0 && e.x < w.width && e.y >= 0 && e.y < w.height)
                << path << ": pupil at " << e.x << "," << e.y << " outside " << w.width << " x "
                << w.height;
        EXPECT_TRUE(c.m_ownStore->filled) << path;
    }
}

}  // namespace
}  // namespace kestrova::test
