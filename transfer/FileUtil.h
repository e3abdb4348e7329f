// Small file helpers of the transfer layer: whole-file reads, private files created exclusively
// with owner-only permissions, and replacement by rename.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// Reads the whole regular file at path. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

// Creates a new file in folder named prefix + six random characters + suffix, exclusively
// (never an existing file or a symlink), mode 0600. Returns the open descriptor and sets path;
// -1 on failure (path empty).
int CreatePrivateFile(const std::string& folder, const std::string& prefix,
                      const std::string& suffix, std::string& path);

// Writes all bytes to fd, retrying short writes. False on any error.
bool WriteAll(int fd, const uint8_t* data, size_t size);

// Writes content to a private file beside path, flushes it to disk, gives it mode and renames it
// over path. On any failure the sibling is removed and path is unchanged.
bool ReplaceFileAtomically(const std::string& path, std::span<const uint8_t> content, mode_t mode);

// Copies the file at from onto the open descriptor to (from its current position). False on any
// read or write error.
bool CopyIntoDescriptor(const std::string& from, int to);

// Copies from onto the path to, replacing a file there. The copy is written beside to and renamed
// over it, so a failed copy leaves an existing destination whole. False on failure, and when
// something other than a regular file (a device, a folder) is at to: it is left as it is. *why
// (when given) then says what stood in the way, with the system's reason.
bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* why = nullptr);

}  // namespace kestrova
