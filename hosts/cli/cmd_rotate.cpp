// kestrova rotate FILE: writes the upright copy of a photo from its EXIF orientation, turned
// losslessly where the JPEG allows it, and prints the copy's name (empty when the photo needs no
// turning and no -o was given) as JSON.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hosts/cli/Cli.h"
#include "hosts/cli/UprightCopy.h"
#include "imaging/Exif.h"
#include "imaging/codecs/Codecs.h"
#include "transfer/FileUtil.h"

namespace kestrova::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "rotate";

constexpr const char* kRotateUsage =
    "Usage: kestrova rotate [OPTION]... FILE\n"
    "Read the EXIF orientation of the photo FILE. When it is a JPEG stored turned or mirrored\n"
    "(orientation 2 to 8), write its upright copy to FILE.R.jpg, or to OUT with -o: turned\n"
    "without loss where the JPEG allows it (libjpeg-turbo's lossless transform), otherwise\n"
    "decoded, turned and encoded again at quality 95. The copy keeps the EXIF data with the\n"
    "orientation set to 1. With -o a photo that is already upright is copied as it is (as\n"
    "'convert -auto-orient' writes its output); without -o nothing is written for it. Prints\n"
    "one JSON object:\n"
    "  result       the copy written, \"\" when nothing was written, null on an error\n"
    "  orientation  the EXIF orientation read: 0 none, 1 upright, 2 to 8 turned or mirrored\n"
    "  reencoded    true when the copy had to be encoded again (also said on stderr), false\n"
    "               when it was turned losslessly or copied; null when nothing was written\n"
    "  error        null, or why the command could not run (also on stderr)\n"
    "\n"
    "Options:\n"
    "  -o, --output=OUT  write the copy to OUT instead of FILE.R.jpg (never over FILE; - for\n"
    "                    standard output, the JSON object then going to standard error)\n"
    "  -n, --no-clobber  never replace an existing copy: it is an error instead\n"
    "  -q, --quiet       print no message on stderr (the JSON still has it)\n"
    "  -h, --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Exit status: 0 checked (and the copy written where one was due); 1 FILE is not an image\n"
    "that decodes (an empty or text file, a format that is not read), or its JPEG cannot be\n"
    "turned; 2 a usage error, or a file that cannot be read or written.\n";

// Null is the starting value, so a failure that sets just the error still reports the other keys
// as null.
const JsonKey kRotateLayout[] = {
    {"result", "null"}, {"orientation", "null"}, {"reencoded", "null"}, {"error", "null"}};

// Reads the whole file into memory, checks that it is an image, takes its orientation and then
// either stops (upright and no -o), turns it, or passes the bytes through unchanged. The result
// goes out through WriteOutput, and the JSON object is printed after that, so it names a copy that
// was really written.
int RunRotate(int argc, char** argv) {
    std::string output;
    bool noClobber = false, quiet = false;
    std::vector<std::string> operands;
    const int parsed = ParseOptions(
        argc, argv, {{"output", 'o', true}, {"no-clobber", 'n', false}, {"quiet", 'q', false}},
        kRotateUsage,
        [&](std::string_view name, const char* value) {
            if (name == "output") output = value;
            if (name == "no-clobber") noClobber = true;
            if (name == "quiet") quiet = true;
            return true;
        },
        operands);
    if (parsed >= 0) return parsed;
    if (operands.empty()) return UsageError(kName, "missing operand: the file");
    if (operands.size() > 1) return UsageError(kName, "extra operand '" + operands[1] + "'");
    const std::string& file = operands[0];
    JsonRecord j(kRotateLayout);
    // With -o - standard output belongs to the image bytes, and JSON mixed into them would spoil
    // the picture.
    FILE* const jsonOut = output == "-" ? stderr : stdout;
    // Prints the JSON and hands the status back, so a caller can write return fail(...). It works
    // on the shared record: an orientation set before the failure still appears beside the error.
    auto fail = [&](const std::string& error, int status) {
        if (!quiet) PrintError(kName, error);
        j.Set("error", JsonString(error));
        std::fprintf(jsonOut, "%s\n", j.Text().c_str());
        return status;
    };
    if (std::string why = Unreadable(file); !why.empty()) return fail(why, kExitUsage);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, bytes)) return fail(file + ": cannot be read", kExitUsage);

    // Only an image is checked: an empty or text file is an error, not "needs no turning".
    codecs::ImageInfo info;
    const codecs::DecodeResult probed = codecs::Probe(bytes, info);
    if (!probed.ok())
        return fail(file + ": " + codecs::DescribeFailure(bytes, probed), kExitFailed);
    int orientation = kOrientationNone;
    // Just JPEG files are asked for an orientation. Other formats, and a JPEG whose orientation
    // cannot be read, report 0 and count as needing no turn.
    if (info.format == ImageFormat::JPEG && !ReadExifOrientation(bytes, orientation))
        orientation = kOrientationNone;
    j.Set("orientation", std::to_string(orientation));

    const bool turned = orientation > kOrientationUpright;
    // The empty string says that nothing was due, in contrast to the null of an error; reencoded
    // stays null because no copy exists.
    if (!turned && output.empty()) {
        j.Set("result", "\"\"");
        std::fprintf(jsonOut, "%s\n", j.Text().c_str());
        return kExitOk;
    }
    // The suffix is added to the full name, so "a.jpg" gives "a.jpg.R.jpg" in the same folder.
    const std::string target = output.empty() ? file + ".R.jpg" : output;
    if (target != "-") {
        std::error_code ec;
        // Follows links, so another name for the same file is caught as well. For a target that
        // does not exist yet it gives false, and the error code keeps it from throwing.
        if (fs::equivalent(file, target, ec))
            return fail(target + ": is the photo itself; the copy would replace it", kExitUsage);
        // The rule on names holds for JPEG input, whose copy is a JPEG again. A PNG is copied byte
        // for byte, so its target may well end in .png.
        if (info.format == ImageFormat::JPEG)
            if (const std::string why = NotAJpegName(target); !why.empty())
                return UsageError(kName, why);
    }
    UprightCopy copy;
    if (turned) {
        std::string why;
        if (!MakeUprightCopy(bytes, orientation, copy, why))
            return fail(file + ": " + why, kExitFailed);
    } else {
        // bytes is emptied by the move, so nothing below may read it. copy.lossless is not set in
        // this branch, which is why the tests below ask for turned first.
        copy.jpeg = std::move(bytes);  // already upright: the copy is the photo as it is
    }
    if (const std::string why = WriteOutput(target, copy.jpeg, noClobber); !why.empty())
        return fail(why, kExitUsage);
    // A note and not a failure: the copy is already written and the status stays 0. It is given
    // after the write, so a failed write is not preceded by talk of a copy.
    if (turned && !copy.lossless && !quiet)
        PrintError(kName, file +
                              ": its size is not a whole number of JPEG blocks, so the copy "
                              "was encoded again (quality " +
                              std::to_string(kReencodeQuality) + ")");
    j.Set("result", JsonString(target));
    // A photo copied as it is gives false here, the same as a lossless turn, since neither was
    // encoded again.
    j.Set("reencoded", turned && !copy.lossless ? "true" : "false");
    std::fprintf(jsonOut, "%s\n", j.Text().c_str());
    return kExitOk;
}

}  // namespace

KESTROVA_CLI_COMMAND(rotate, "rotate",
                     "write the upright copy of a photo from its EXIF orientation", RunRotate);

}  // namespace kestrova::cli
