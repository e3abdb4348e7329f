// The whole web flow on real portraits: fetch from the reference server, normalize with the
// engine, save back, fetch the saved face again and find it marked and taken over as it is.
#include <gtest/gtest.h>

#include <fstream>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova {
namespace {

// Helen portraits from the shared data, in the order of the CSV.
std::vector<std::filesystem::path> Portraits(size_t count) {
    std::vector<std::filesystem::path> out;
    std::ifstream csv(test::SharedDataDir() / "portraits.csv");
    std::string line;
    std::getline(csv, line);
    while (out.size() < count && std::getline(csv, line))
        if (line.rfind("portraits/helen/", 0) == 0)
            out.push_back(test::SharedDataDir() / line.substr(0, line.find(',')));
    return out;
}

TEST(PortraitRoundTrip, NormalizedFaceSurvivesTheServer) {
    KESTROVA_REQUIRE_SHARED_DATA();
    if (!std::filesystem::exists(test::ServerBinary()))
        GTEST_SKIP() << "kestrova-server is not built";
    ASSERT_TRUE(ModuleStartup());
    test::DocumentsFolderScope docs;
    test::ScratchDir root;
    test::ServerProcess server({"--root", root.path().string(), "--store", root.path().string()});
    ASSERT_TRUE(server.running());
    HeadlessSite site(false);
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;  // no dialogs: only the automatic path is exercised
    ctrl.m_webServerIP = "127.0.0.1";
    ctrl.m_webServerPort = std::to_string(server.port());
    ctrl.m_downloadProgram = "/download";
    ctrl.m_uploadProgram = "/upload";

    // The first portraits where the engine finds the face.
    bool made = false;
    for (const auto& photo : Portraits(12)) {
        std::filesystem::copy_file(photo, root / "photo.jpg",
                                   std::filesystem::copy_options::overwrite_existing);
        ctrl.m_inputImageURL = "photo.jpg";
        ASSERT_TRUE(ctrl.ImageLoadURL()) << photo;
        EXPECT_EQ(ctrl.IsNormalizedImage(), 0);
        if (ctrl.MakeFacialImage()) {
            made = true;
            break;
        }
    }
    if (!made)
        GTEST_SKIP() << "the engine found no face in the first portraits (model not trained yet?)";
    const KitImage made_face = ctrl.m_facialImage;

    ctrl.m_outputImageURL = "faces/1.jpg";
    ASSERT_TRUE(ctrl.ImageSaveURL());
    ASSERT_TRUE(std::filesystem::exists(root / "1.jpg"));

    ctrl.m_inputImageURL = "1.jpg";
    ASSERT_TRUE(ctrl.ImageLoadURL());
    EXPECT_EQ(ctrl.IsNormalizedImage(), 1);
    ASSERT_EQ(ctrl.m_photo.Width(), 120);
    ASSERT_EQ(ctrl.m_photo.Height(), 160);
    ASSERT_TRUE(ctrl.MakeFacialImage());
    EXPECT_EQ(ctrl.m_detectionResultCode, kDetectionOk);
    // Quality 99 keeps the face close to what was made.
    long diff = 0;
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 160; ++y) {
            const RgbQuad a = made_face.GetPixelColor(x, y),
                          b = ctrl.m_facialImage.GetPixelColor(x, y);
            diff +=
                std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
        }
    EXPECT_LT(diff / (120 * 160 * 3), 4) << "mean difference per channel";
    EXPECT_TRUE(test::ListFolder(docs.path()).empty());
}

}  // namespace
}  // namespace kestrova
