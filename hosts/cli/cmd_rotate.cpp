// kestrova rotate FILE: writes the upright copy of a photo from its EXIF orientation and prints
// the copy's name (empty when the photo needs no turning) as JSON.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/FileSafety.h"
#include "hosts/cli/Cli.h"
#include "imaging/RotationCheck.h"
#include "transfer/FileUtil.h"

namespace kestrova::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "rotate";

constexpr const char* kRotateUsage =
    "Usage: kestrova rotate [OPTION]... FILE\n"
    "Read the EXIF orientation of the JPEG FILE. When the photo is stored turned or mirrored,\n"
    "write its upright copy (as FILE.R.jpg, or OUT with -o) and print\n"
    "{\"result\":\"FILE.R.jpg\",\"error\":null}; otherwise write nothing and print\n"
    "{\"result\":\"\",\"error\":null}. On an error, result is null and error says why (also on\n"
    "stderr).\n"
    "\n"
    "Options:\n"
    "  -o, --output=OUT  write the upright copy to OUT instead of FILE.R.jpg (never over FILE)\n"
    "  -h, --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Exit status: 0 checked, 2 usage error or a file that cannot be read or written.\n";

const JsonKey kRotateLayout[] = {{"result", "null"}, {"error", "null"}};

// RotationCheck on a copy in a private folder, the upright copy then moved to output. The
// result as RotationCheck gives it (output for a written copy); the reason on failure.
std::string RotateTo(const std::string& file, const std::string& output, std::string& error) {
    std::error_code ec;
    std::string templ = (fs::temp_directory_path(ec) / "kestrova-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        error = "cannot make a temporary folder";
        return {};
    }
    const fs::path dir = templ;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};
    const fs::path copy = dir / "photo.jpg";
    fs::copy_file(file, copy, ec);
    if (ec) {
        error = file + ": " + ec.message();
        return {};
    }
    const std::string turned = RotationCheck(copy.string());
    if (turned.empty()) return {};
    if (!fs::is_regular_file(turned, ec)) {
        error = file + ": cannot write the upright copy (the photo does not decode)";
        return {};
    }
    // Written like every other file: beside output under a new name, then renamed over it, so a
    // link or FIFO planted at output is never written through.
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadWholeFile(turned, bytes) || !WriteFileSafely(output, bytes, {}, &why)) {
        error = why.empty() ? output + ": cannot write the upright copy" : why;
        return {};
    }
    return output;
}

int RunRotate(int argc, char** argv) {
    std::string output;
    std::vector<std::string> operands;
    const int parsed = ParseOptions(
        argc, argv, {{"output", 'o', true}}, kRotateUsage,
        [&](std::string_view, const char* value) {
            output = value;
            return true;
        },
        operands);
    if (parsed >= 0) return parsed;
    if (operands.empty()) return UsageError(kName, "missing operand: the file");
    if (operands.size() > 1) return UsageError(kName, "extra operand '" + operands[1] + "'");
    const std::string& file = operands[0];
    JsonRecord j(kRotateLayout);
    auto fail = [&](const std::string& error) {
        PrintError(kName, error);
        j.Set("error", JsonString(error));
        std::printf("%s\n", j.Text().c_str());
        return kExitUsage;
    };
    if (std::string why = Unreadable(file); !why.empty()) return fail(why);
    std::string result;
    if (output.empty()) {
        result = RotationCheck(file);
    } else {
        std::error_code ec;
        if (fs::equivalent(file, output, ec))
            return fail(output + ": is the photo itself; the copy would replace it");
        std::string error;
        result = RotateTo(file, output, error);
        if (!error.empty()) return fail(error);
    }
    j.Set("result", JsonString(result));
    std::printf("%s\n", j.Text().c_str());
    return kExitOk;
}

}  // namespace

KESTROVA_CLI_COMMAND(rotate, "rotate",
                     "write the upright copy of a photo from its EXIF orientation", RunRotate);

}  // namespace kestrova::cli
