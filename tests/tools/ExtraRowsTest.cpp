// The turned rows of kestrova_evaluate: a face that the precise mode's turned search sets upright
// is the right result for a photo that lost its orientation, so it is counted on its own and never
// as a turned face taken for an upright one; the described mode has no such search.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "control/Module.h"
#include "tests/support/TestSupport.h"
#include "tools/evaluate/ExtraRows.h"

namespace kestrova {
namespace {

// The table row of one set and turn, as printed.
std::string RowOf(const std::string& out, const std::string& set, int degrees) {
    const std::string head = "| " + set + " | " + std::to_string(degrees) + " | ";
    const std::size_t at = out.find(head);
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

TEST(TurnedRows, FacesSetUprightAreCountedApartFromTurnedFaces) {
    ASSERT_TRUE(ModuleStartup());
    const std::filesystem::path sample = test::SourceDir() / "samples/astronaut.png";
    ASSERT_TRUE(std::filesystem::exists(sample)) << "run scripts/sample.sh for the sample portrait";
    test::ScratchDir scratch;
    const std::vector<evaluate::RowPhoto> photos = {{"caltech", sample.string()}};

    testing::internal::CaptureStdout();
    evaluate::TurnedRows(photos, scratch.path().string(), {}, true);
    const std::string precise = testing::internal::GetCapturedStdout();
    for (int degrees : {90, 180, 270}) {
        // One photo; no turned face in the strict run, the face set upright in the last column
        // (a face made / strict accepted / lenient accepted).
        const std::string row = RowOf(precise, "all", degrees);
        ASSERT_FALSE(row.empty()) << precise;
        EXPECT_EQ(row.rfind("| all | " + std::to_string(degrees) + " | 1 | 0 (0.0 %) | 0 | ", 0),
                  0u)
            << row;
        EXPECT_NE(row.find("| 1 / "), std::string::npos) << row;
    }
    EXPECT_NE(precise.find("by second chance"), std::string::npos);

    testing::internal::CaptureStdout();
    evaluate::TurnedRows(photos, scratch.path().string(), {}, false);
    const std::string described = testing::internal::GetCapturedStdout();
    for (int degrees : {90, 180, 270}) {
        const std::string row = RowOf(described, "caltech", degrees);
        EXPECT_EQ(row.rfind("| caltech | " + std::to_string(degrees) + " | 1 | 0 (0.0 %) |", 0), 0u)
            << row;
        EXPECT_EQ(row.find(" / "), std::string::npos) << "no set-upright column: " << row;
    }
    // The turned copy is scratch, not left behind.
    EXPECT_FALSE(std::filesystem::exists(scratch / "turned.jpg"));
}

}  // namespace
}  // namespace kestrova
