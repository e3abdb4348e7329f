// kestrova info FILE: decodes an image file and prints its format and size as JSON.
#include <cstdio>
#include <string>

#include "hosts/cli/Cli.h"
#include "imaging/KitImage.h"

namespace kestrova::cli {

namespace {

// Turns one decode attempt into one JSON line and an exit status. RunInfo checks the arguments,
// lets KitImage load the file and fills a JsonRecord whose keys start out as null. A usage error
// ends the command before any JSON is printed, while a failed decode still prints the whole object
// with the reason in error.
constexpr const char* kName = "info";

constexpr const char* kInfoUsage =
    "Usage: kestrova info [OPTION]... FILE\n"
    "Decode FILE (JPEG, PNG, GIF, TIFF, BMP, ICO, TGA, PCX, WBMP or WMF, found from its content)\n"
    "and print one JSON object: "
    "{\"format\":\"JPEG\",\"width\":640,\"height\":480,\"error\":null}.\n"
    "When FILE does not decode, format, width and height are null and error says why (also on\n"
    "stderr).\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 decoded, 1 the file does not decode, 2 usage error or unreadable file.\n";

const JsonKey kInfoLayout[] = {
    {"format", "null"}, {"width", "null"}, {"height", "null"}, {"error", "null"}};

int RunInfo(int argc, char** argv) {
    std::vector<std::string> operands;
    // The command has no options of its own, so the option list is empty and the callback has
    // nothing to store. A result of 0 or more is the exit status to end with.
    const int parsed = ParseOptions(
        argc, argv, {}, kInfoUsage, [](std::string_view, const char*) { return true; }, operands);
    if (parsed >= 0) return parsed;
    if (operands.empty()) return UsageError(kName, "missing operand: the file");
    if (operands.size() > 1) return UsageError(kName, "extra operand '" + operands[1] + "'");
    const std::string& file = operands[0];
    JsonRecord j(kInfoLayout);
    KitImage image;
    int status = kExitOk;
    if (!image.Load(file)) {
        const codecs::DecodeResult& e = image.LastError();
        const std::string error = file + ": " + codecs::to_string(e.error) +
                                  (e.message.empty() ? "" : " (" + e.message + ")");
        PrintError(kName, error);
        j.Set("error", JsonString(error));
        // A file that cannot be read shares the exit status of a usage error; one that was read
        // but does not decode gets kExitFailed.
        status = e.error == codecs::DecodeError::kIo ? kExitUsage : kExitFailed;
    } else {
        j.Set("format", JsonString(to_string(image.Format())));
        j.Set("width", std::to_string(image.Width()));
        j.Set("height", std::to_string(image.Height()));
    }
    std::printf("%s\n", j.Text().c_str());
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(info, "info", "print an image file's format and size as JSON", RunInfo);

}  // namespace kestrova::cli
