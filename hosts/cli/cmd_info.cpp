// kestrova info FILE: decodes an image file and prints its format, size, EXIF orientation and
// upright size, bit depth and colour space as JSON. The depth and colour space are read from the
// format's header (the decoders hand every image on as 8-bit RGB).
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "hosts/cli/Cli.h"
#include "imaging/Exif.h"
#include "imaging/KitImage.h"
#include "transfer/FileUtil.h"

namespace kestrova::cli {

namespace {

// Decodes the file for its format and size, then reads it again as raw bytes for what decoding
// does not keep: the EXIF orientation and the stored depth and colour space. StorageOf picks the
// header layout by format and hands JPEG to JpegStorage, which has to walk the segments. The JSON
// record starts with every field null and RunInfo sets those it knows, so success and failure
// print the same keys and the exit status tells them apart.
constexpr const char* kName = "info";

constexpr const char* kInfoUsage =
    "Usage: kestrova info [OPTION]... FILE\n"
    "Decode FILE (JPEG, PNG, GIF, TIFF, BMP, ICO, TGA, PCX, WBMP or WMF, found from its content)\n"
    "and print one JSON object:\n"
    "  format           JPEG, PNG, GIF, TIFF, BMP, ICO, TGA, PCX, WBMP or WMF\n"
    "  width, height    the size as stored\n"
    "  orientation      the EXIF orientation of a JPEG: 0 none, 1 upright, 2 to 8 turned or\n"
    "                   mirrored (as 'kestrova rotate' and register read it); 0 for other formats\n"
    "  upright_width,   the size once made upright (the sides swap for orientations 5 to 8)\n"
    "  upright_height\n"
    "  bit_depth        bits per sample as stored (8 for most photos; 1 for a black-and-white\n"
    "                   bitmap); null when the header does not say\n"
    "  colour_space     as stored: \"grey\", \"RGB\", \"YCbCr\", \"CMYK\", \"YCCK\", \"indexed\",\n"
    "                   \"grey+alpha\" or \"RGBA\"; null when the header does not say\n"
    "  error            null, or why FILE does not decode (also on stderr); the other fields\n"
    "                   are then null\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 decoded, 1 the file does not decode, 2 usage error or unreadable file.\n";

// What RunInfo does not set stays null, so an unknown depth or colour space needs no code of its
// own.
const JsonKey kInfoLayout[] = {
    {"format", "null"},      {"width", "null"},         {"height", "null"},
    {"orientation", "null"}, {"upright_width", "null"}, {"upright_height", "null"},
    {"bit_depth", "null"},   {"colour_space", "null"},  {"error", "null"}};

// Both defaults mean that the header did not say. The names point to string literals, so nothing
// has to be freed.
struct Storage {
    int bitDepth = 0;  // 0 when unknown
    const char* colourSpace = nullptr;
};

// JPEG: the frame header's precision and component count (an Adobe segment tells YCCK from
// CMYK and RGB from YCbCr).
Storage JpegStorage(std::span<const uint8_t> d) {
    Storage s;
    // -1 means no Adobe segment was met, which reads as YCbCr for three components and CMYK for
    // four. The walk ends at the frame header, so only a segment before it counts.
    int adobeTransform = -1;
    // Skips the two bytes of the start-of-image marker.
    size_t at = 2;
    // Four bytes must be left, the marker and its length, before either is read; empty or very
    // short data ends the walk at once with nothing known.
    while (at + 4 <= d.size() && d[at] == 0xFF) {
        const uint8_t marker = d[at + 1];
        // Any number of 0xFF fill bytes may stand before a marker, so move on by one and look
        // again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone with no length after them; reading one would take the next
        // marker for a length.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        // Big-endian, and counting its own two bytes but not the marker: 00 11 is 17, so a segment
        // at 2 is followed by one at 21. A length below 2 or past the end stops the walk.
        const size_t length = size_t(d[at + 2]) << 8 | d[at + 3];
        if (length < 2 || at + 2 + length > d.size()) break;
        const uint8_t* body = &d[at + 4];
        // A length of 14 leaves 12 bytes of body, just enough for body[11], the colour transform.
        if (marker == 0xEE && length >= 14 && std::equal(body, body + 5, "Adobe"))
            adobeTransform = body[11];
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning).
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The body is precision (1 byte), height (2), width (2) and component count (1), so 6
        // bytes plus the length's own 2 are needed. Any other component count keeps the depth and
        // leaves the colour space unknown.
        if (frame && length >= 8) {
            s.bitDepth = body[0];
            const int components = body[5];
            if (components == 1) s.colourSpace = "grey";
            if (components == 3) s.colourSpace = adobeTransform == 0 ? "RGB" : "YCbCr";
            if (components == 4) s.colourSpace = adobeTransform == 2 ? "YCCK" : "CMYK";
            return s;
        }
        at += 2 + length;
    }
    return s;
}

Storage StorageOf(ImageFormat format, std::span<const uint8_t> d) {
    Storage s;
    switch (format) {
        case ImageFormat::JPEG:
            return JpegStorage(d);
        case ImageFormat::PNG:
            // The signature (8 bytes), chunk length and type (8), width and height (8) come first,
            // which puts the depth at 24 and the colour type at 25.
            if (d.size() >= 26) {
                s.bitDepth = d[24];
                switch (d[25]) {
                    case 0:
                        s.colourSpace = "grey";
                        break;
                    case 2:
                        s.colourSpace = "RGB";
                        break;
                    case 3:
                        s.colourSpace = "indexed";
                        break;
                    case 4:
                        s.colourSpace = "grey+alpha";
                        break;
                    case 6:
                        s.colourSpace = "RGBA";
                        break;
                    default:
                        break;
                }
            }
            return s;
        case ImageFormat::GIF:
            return {8, "indexed"};
        case ImageFormat::BMP:
            if (d.size() >= 30) {
                // Little-endian bits per pixel: 18 00 is 24, reported as 8 bits per sample and
                // RGB. Up to 8 bits a pixel is one palette index, so the value is the depth
                // itself.
                const int bits = d[28] | d[29] << 8;
                if (bits <= 8) return {bits, "indexed"};
                return {8, bits == 32 ? "RGBA" : "RGB"};
            }
            return s;
        case ImageFormat::WBMP:
            return {1, "grey"};
        // Formats without a case here show both fields as null.
        default:
            return s;
    }
}

int RunInfo(int argc, char** argv) {
    std::vector<std::string> operands;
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
        // An unreadable file shares status 2 with usage errors; one that was read but does not
        // decode gives 1.
        status = e.error == codecs::DecodeError::kIo ? kExitUsage : kExitFailed;
    } else {
        std::vector<uint8_t> bytes;
        ReadWholeFile(file, bytes);  // it decoded just now; a failure only leaves fields null
        // Set back after a failed read, so that no half-read value reaches the output.
        int orientation = kOrientationNone;
        if (image.Format() == ImageFormat::JPEG && !ReadExifOrientation(bytes, orientation))
            orientation = kOrientationNone;
        // Orientations from the transposed one up include a quarter turn: 4000 by 3000 with
        // orientation 6 is 3000 by 4000 upright.
        const bool swapped = orientation >= kOrientationTransposed;
        const Storage storage = StorageOf(image.Format(), bytes);
        j.Set("format", JsonString(to_string(image.Format())));
        j.Set("width", std::to_string(image.Width()));
        j.Set("height", std::to_string(image.Height()));
        j.Set("orientation", std::to_string(orientation));
        j.Set("upright_width", std::to_string(swapped ? image.Height() : image.Width()));
        j.Set("upright_height", std::to_string(swapped ? image.Width() : image.Height()));
        if (storage.bitDepth) j.Set("bit_depth", std::to_string(storage.bitDepth));
        if (storage.colourSpace) j.Set("colour_space", JsonString(storage.colourSpace));
    }
    // Reached after a failed decode as well; only help, version and usage errors return without an
    // object.
    std::printf("%s\n", j.Text().c_str());
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(info, "info",
                     "print an image file's format, size, orientation and colour as JSON", RunInfo);

}  // namespace kestrova::cli
