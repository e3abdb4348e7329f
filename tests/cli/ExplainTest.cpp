// register explains its judgement: the "checks" object gives each check's measures beside its
// limits with the check's own verdict, and --explain draws the regions the checks looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hosts/cli/CliJson.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using cli::JsonValue;

// Searches the members in order and returns a pointer into object, valid only while object lives
// and is unchanged. An absent name gives nullptr, which lets a caller report the missing name
// itself.
const JsonValue* Member(const JsonValue& object, const std::string& name) {
    for (const auto& [key, value] : object.members)
        if (key == name) return &value;
    return nullptr;
}

// For each photo: every check's "passed" is the opposite of its name in failed_checks, and the
// measures agree with the rules they are held to.
void ExpectChecksAgree(const std::string& line) {
    const auto object = cli::ParseJsonObject(line);
    // A failed ASSERT returns from this helper only; the calling test goes on to its next step.
    // The asserts guard the lines after them, which use the parsed object and its members without
    // another check.
    ASSERT_TRUE(object) << line;
    const JsonValue& checks = object->at("checks");
    ASSERT_EQ(checks.kind, JsonValue::Kind::kObject) << line;
    std::vector<std::string> failed;
    for (const JsonValue& f : object->at("failed_checks").items)
        failed.push_back(f.text);
    for (const char* name : {"framing", "background", "symmetry", "crown"}) {
        const JsonValue* check = Member(checks, name);
        ASSERT_NE(check, nullptr) << name;
        // The verdict has to be the first member of each check, and the next line relies on that
        // place.
        ASSERT_EQ(check->members.front().first, "passed");
        const bool passed = check->members.front().second.boolean;
        // This holds in both directions: a check that passed must not be listed as failed, and one
        // that did not pass must be. Other names in failed_checks are not looked at.
        EXPECT_EQ(passed, std::find(failed.begin(), failed.end(), name) == failed.end())
            << name << " in " << line;
    }
    const JsonValue& framing = *Member(checks, "framing");
    const double top = Member(framing, "head_top")->number;
    const double bottom = Member(framing, "content_bottom")->number;
    const double margins = Member(framing, "margins")->number;
    // The limits belong to the passing side, and all three must hold. A head_top of 32 passes and
    // 33 fails, whatever the other two measures are.
    EXPECT_EQ(Member(framing, "passed")->boolean, top <= 32 && bottom >= 137 && margins <= 40);
    const JsonValue& crown = *Member(checks, "crown");
    // One side within the limit is enough: 60 to the left and 40 to the right passes. A texture
    // that was found passes the crown without regard to colour.
    const bool colourPasses = Member(crown, "crown_to_left")->number <= 48 ||
                              Member(crown, "crown_to_right")->number <= 48;
    EXPECT_EQ(Member(crown, "passed")->boolean,
              Member(crown, "texture_found")->boolean || colourPasses);
    const JsonValue& symmetry = *Member(checks, "symmetry");
    // The order of the cases matters. Unbalanced lighting fails the check whatever the contour
    // says, and the contour's limit of 7 decides only when the cheeks have not settled the matter.
    // For a check settled by the cheeks, no verdict is expected here.
    if (!Member(symmetry, "lighting_balanced")->boolean) {
        EXPECT_FALSE(Member(symmetry, "passed")->boolean);
    } else if (!Member(symmetry, "settled_by_cheeks")->boolean) {
        EXPECT_EQ(Member(symmetry, "passed")->boolean,
                  Member(symmetry, "contour_offset")->number <= 7);
    }
}

TEST(Explain, ChecksGiveTheirMeasuresAndVerdictsAndThePictureIsWritten) {
    if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
    ScratchDir scratch;
    CliSetup setup;
    setup.dir = scratch.path();
    std::vector<fs::path> photos;
    if (fs::exists(SourceDir() / "samples/astronaut.png"))
        photos.push_back(SourceDir() / "samples/astronaut.png");
    for (int k = 0; k < 4; ++k)
        if (const fs::path p = IdPhoto(k); !p.empty()) photos.push_back(p);
    if (photos.empty()) GTEST_SKIP() << "neither the sample nor the ID photos are present";
    for (const fs::path& photo : photos) {
        SCOPED_TRACE(photo.string());
        const fs::path png = scratch / "explain.png";
        // The name is reused for each photo, so the old picture is removed first; otherwise one
        // left by the photo before could satisfy the size check below.
        fs::remove(png);
        const CliRun r = Kestrova({"register", "--explain", png.string(), photo.string()}, setup);
        // Both 0 and 1 are answers about the photo, and the test does not care which; 2 would mean
        // that the command could not do its work.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
        // Without a face there is no judgement to compare and no picture to expect, so the photo
        // is passed over.
        if (r.out.find("\"face_found\":true") == std::string::npos) continue;
        ExpectChecksAgree(Lines(r.out).front());
        const CliRun info = Kestrova({"info", png.string()}, setup);
        EXPECT_NE(info.out.find("\"format\":\"PNG\",\"width\":360,\"height\":480"),
                  std::string::npos)
            << info.out;
    }
    // Another format's name is refused before any work.
    const CliRun r = Kestrova(
        {"register", "--explain", (scratch / "x.jpg").string(), photos.front().string()}, setup);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the explanation is written as PNG"), std::string::npos) << r.err;
    // The refusal must come without leaving a file under the refused name.
    EXPECT_FALSE(fs::exists(scratch / "x.jpg"));
}

TEST(Explain, NoJudgementNoChecks) {
    if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
    ScratchDir scratch;
    CliSetup setup;
    setup.dir = scratch.path();
    const fs::path photo = scratch / "plain.jpg";
    // This generated picture holds no face, so register ends with 1, an answer and not an error.
    WritePhoto(photo, 4);
    const CliRun r =
        Kestrova({"register", "--explain", (scratch / "e.png").string(), photo.string()}, setup);
    EXPECT_EQ(r.status, 1);
    // Null instead of an object tells "not judged" from "passed each check", since the list of
    // failed checks is empty in both cases.
    EXPECT_NE(r.out.find("\"failed_checks\":[],\"checks\":null"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(scratch / "e.png")) << "no facial image, nothing to explain";
}

}  // namespace
}  // namespace kestrova::test
