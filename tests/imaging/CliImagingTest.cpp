// The info and rotate commands of the kestrova program.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/imaging/ImagingTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

// Runs each row of a command table through the shell and compares the exit code, the exact
// standard output and a part of standard error. Placeholders in a row are replaced by real folders
// just before the run, because the scratch folder is new for each test. This function only builds
// the program's path, in single quotes so that spaces survive the shell; the path itself must
// contain no single quote. RunCommand does the running.
std::string Kestrova() {
    // Appended, not `"'" + ...`: GCC 12 misreads that as an overlapping copy (-Wrestrict).
    std::string quoted(1, '\'');
    quoted += (BinDir() / "kestrova").string();
    quoted += '\'';
    return quoted;
}

struct CliCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    std::string args;  // after the program name; %F is a fixture folder, %S the scratch folder
    int exitCode;
    std::string out;        // exact standard output, or empty to ignore
    std::string errorPart;  // a part of standard error, or empty
};

class CliImaging : public ::testing::TestWithParam<CliCase> {};

// Replaces every placeholder, searching again from the start after each one: with scratch folder
// /tmp/x, "info %S/side.jpg" becomes "info /tmp/x/side.jpg". A folder whose own path contained its
// placeholder would make the loop endless.
std::string Expand(std::string s, const std::string& fixtures, const std::string& scratch) {
    for (size_t at; (at = s.find("%F")) != std::string::npos;)
        s.replace(at, 2, fixtures);
    for (size_t at; (at = s.find("%S")) != std::string::npos;)
        s.replace(at, 2, scratch);
    return s;
}

TEST_P(CliImaging, PrintsAndExits) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    if (!std::filesystem::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
    ScratchDir dir;
    // rotate writes its result beside the photo, as side.jpg.R.jpg, so it works on a copy and the
    // fixture folder stays unchanged.
    std::filesystem::copy_file(EncoderFixtures() / "orient_6.jpg", dir / "side.jpg");
    std::filesystem::copy_file(EncoderFixtures() / "jpeg_baseline_pil.jpg", dir / "cut.jpg");
    // Cutting to 300 bytes makes the truncated JPEG. The fixture must be longer than that, since
    // resize_file would pad a shorter file with zeros.
    std::filesystem::resize_file(dir / "cut.jpg", 300);
    const CliCase& c = GetParam();
    const std::string fixtures = EncoderFixtures().string(), scratch = dir.path().string();
    const std::string args = Expand(c.args, fixtures, scratch);
    const CommandResult run = RunCommand(Kestrova() + " " + args + " 2>/dev/null");
    EXPECT_EQ(run.exitCode, c.exitCode) << args;
    if (!c.out.empty()) {
        // The expected text is expanded too, because rotate prints the path of its result in the
        // scratch folder.
        EXPECT_EQ(run.out, Expand(c.out, fixtures, scratch)) << args;
    }
    if (!c.errorPart.empty()) {
        // The order of the redirections matters: standard error first joins the captured stream,
        // then standard output alone is dropped. The other way round both would be lost. This runs
        // the command a second time, which suits the rows that use it, as they all expect a
        // failure.
        const CommandResult err = RunCommand(Kestrova() + " " + args + " 2>&1 >/dev/null");
        EXPECT_NE(err.out.find(c.errorPart), std::string::npos) << "have " << err.out;
    }
}

// Exit code 1 stands for a file that is there but cannot be read as a picture, 2 for a missing
// file or operand. An upright photo is no error for rotate: it exits 0 and reports null for
// reencoded.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliImaging,
    ::testing::Values(
        CliCase{
            "InfoJpeg", "info %F/jpeg_baseline_pil.jpg", 0,
            "{\"format\":\"JPEG\",\"width\":64,\"height\":48,\"orientation\":0,\"upright_width\":"
            "64,"
            "\"upright_height\":48,\"bit_depth\":8,\"colour_space\":\"YCbCr\",\"error\":null}\n",
            ""},
        CliCase{
            "InfoPng", "info %F/png_rgb_pil.png", 0,
            "{\"format\":\"PNG\",\"width\":64,\"height\":48,\"orientation\":0,\"upright_width\":64,"
            "\"upright_height\":48,\"bit_depth\":8,\"colour_space\":\"RGB\",\"error\":null}\n",
            ""},
        CliCase{"InfoTiff", "info %F/tiff_lzw_pil.tif", 0,
                "{\"format\":\"TIFF\",\"width\":64,\"height\":48,\"orientation\":0,\"upright_"
                "width\":64,"
                "\"upright_height\":48,\"bit_depth\":null,\"colour_space\":null,\"error\":null}\n",
                ""},
        // A photo stored sideways: its upright size has the sides swapped.
        CliCase{
            "InfoSideways", "info %S/side.jpg", 0,
            "{\"format\":\"JPEG\",\"width\":32,\"height\":48,\"orientation\":6,\"upright_width\":"
            "48,"
            "\"upright_height\":32,\"bit_depth\":8,\"colour_space\":\"YCbCr\",\"error\":null}\n",
            ""},
        CliCase{"InfoTruncated", "info %S/cut.jpg", 1, "", "truncated"},
        CliCase{"InfoNotAnImage", "info %F/manifest.txt", 1, "", "unrecognised"},
        CliCase{"InfoMissingFile", "info %S/missing.jpg", 2, "", "No such file"},
        CliCase{"InfoNoArgument", "info", 2, "", "missing operand"},
        CliCase{"InfoHelp", "info --help", 0, "", ""},
        CliCase{"RotateSideways", "rotate %S/side.jpg", 0,
                "{\"result\":\"%S/"
                "side.jpg.R.jpg\",\"orientation\":6,\"reencoded\":false,\"error\":null}\n",
                ""},
        CliCase{"RotateUpright", "rotate %F/orient_1.jpg", 0,
                "{\"result\":\"\",\"orientation\":1,\"reencoded\":null,\"error\":null}\n", ""},
        CliCase{"RotateMissingFile", "rotate %S/missing.jpg", 2, "", "No such file"},
        CliCase{"RotateHelp", "rotate --help", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test
