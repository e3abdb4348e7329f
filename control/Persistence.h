// Saving and loading the control's 32 properties: to and from a property bag (name to text, as a
// web page's <param> list or a Name=Value file gives them) and to and from a binary stream.
//
// Both forms carry the properties in one fixed order (PersistOrder()) under exchange version 1.0.
// A property missing from a bag takes its default; InputImageURL and OutputImageURL have no
// default and keep their current value. LoginPW is read like any string but always saved empty,
// so a saved state never holds the password.
//
// Loading is all or nothing: the whole input is checked first. A refused input (another version,
// a truncated or corrupted stream, a value of the wrong type) leaves every property at its
// default, the two URLs as they were before the load, and reports why.
//
// Binary stream, version 1.0 (all integers little-endian):
//
//   offset  size  field
//   0       4     magic "KSPS"
//   4       4     exchange version, 0x00010000 (major 1 in the high half, minor 0)
//   8       4     payload length N in bytes
//   12      N     the 32 properties in PersistOrder(), each a tag byte and its value:
//                   0x01 bool    1 byte, 0 or 1
//                   0x02 short   2 bytes, signed
//                   0x03 string  4-byte length L, then L bytes (locale encoding, no terminator)
//                   0x04 colour  4 bytes, unsigned
//                 the records fill the payload exactly
//   12+N    4     CRC-32 (IEEE 802.3, as zlib computes it) of bytes 0 to 12+N-1
//
// A saved state ends after its CRC; whatever follows belongs to the container and is not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/Interfaces.h"

namespace kestrova {

class CActiveKestrovaCtrl;

constexpr uint32_t kExchangeVersion = 0x00010000;  // 1.0
constexpr char kVersionBagName[] = "_Version";     // the bag entry that carries the version

enum class PersistError {
    kOk,
    kBadMagic,            // not a saved state of this control
    kUnsupportedVersion,  // another exchange version
    kTruncated,           // ends before its last property
    kBadLength,           // the payload length disagrees with its records
    kBadChecksum,         // the stream was altered after saving
    kWrongType,           // a value of another type than the property's
    kOutOfRange,          // a number outside the property's range
    kBadLine,             // a Name=Value text line without "=" or without a name
    kUnrepresentable,     // a value that a Name=Value text cannot hold (a line break)
    kIo,                  // a file that cannot be read or written
};
const char* to_string(PersistError error);

struct PersistResult {
    PersistError error = PersistError::kOk;
    std::string message;  // which property, line or file, and what was found
    bool ok() const { return error == PersistError::kOk; }
};

// DISPIDs of the 32 properties in the order of saving.
std::span<const int32_t> PersistOrder();
// A property's default (InputImageURL and OutputImageURL: empty, used for a new control only).
Variant DefaultValue(int32_t dispid);

// Every property to its default except the two URLs, which keep their value. Clears modified.
void InitNew(CActiveKestrovaCtrl& control);

// Loads from a bag; names are matched case-insensitively, unknown names are ignored, and for a
// name given twice the last value counts. A "_Version" entry, when present, must be 65536.
// Clears modified on success.
PersistResult LoadFromPropertyBag(CActiveKestrovaCtrl& control, const PropertyBag& bag);
// "_Version" then the 32 properties in order, as text (bools "True"/"False", numbers in decimal).
PropertyBag SaveToPropertyBag(CActiveKestrovaCtrl& control, bool clearDirty = true);

// Loads one saved state from the start of data. *consumed (when given) receives its length in
// bytes on success. Clears modified on success.
PersistResult LoadFromStream(CActiveKestrovaCtrl& control, std::span<const uint8_t> data,
                             size_t* consumed = nullptr);
std::vector<uint8_t> SaveToStream(CActiveKestrovaCtrl& control, bool clearDirty = true);

// Name=Value text: one entry a line, split at the first "="; the name is trimmed of blanks, the
// value kept exactly (a trailing CR of CRLF files dropped). Blank lines and lines starting with
// "#" or ";" are comments. A leading UTF-8 byte-order mark is skipped.
PersistResult ParsePropertyBagText(std::string_view text, PropertyBag* bag);
// Refuses (kUnrepresentable) a value holding CR or LF rather than writing a broken file.
PersistResult FormatPropertyBagText(const PropertyBag& bag, std::string* text);

// Saved states are small; a larger file is refused before it is read.
constexpr uintmax_t kMaxStateFileBytes = 16u << 20;

// State files: LoadStateFile reads a binary stream (recognised by its magic) or a Name=Value
// text; a file that cannot be opened or read (kIo) leaves the control as it was, since nothing
// was loaded. SaveStateFile writes Name=Value text, or the binary stream when binary is set.
// Writing goes through a temporary file renamed over the target, so a failed save leaves the old
// file.
PersistResult LoadStateFile(CActiveKestrovaCtrl& control, const std::filesystem::path& path);
PersistResult SaveStateFile(CActiveKestrovaCtrl& control, const std::filesystem::path& path,
                            bool binary = false);

// Writes bytes to path through a temporary file in the same folder, flushed and renamed over
// path. False with *error set when any step fails; the old file is then untouched.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error);
// CRC-32 (IEEE) of bytes.
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace kestrova
