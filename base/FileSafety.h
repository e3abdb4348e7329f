// The file-system rules every layer shares. Every file the system writes (reports, state files,
// the registry, facial JPEGs and their records, upright copies, the debug copy) goes through
// SafeFileWriter: a new file created exclusively, never through a link, in the destination's own
// folder, then renamed over the destination. Photos and other inputs are opened with
// OpenRegularFile, which refuses a FIFO, a device or a folder without blocking on it.
//
// This is the lowest layer (the engine writes the debug copy), so it uses nothing but the C++
// library and POSIX.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

// What may stand at the destination for a write to replace it.
enum class ExistingFile {
    // A regular file, or a symbolic link (the link itself is replaced, never written through).
    // A folder, FIFO, device or socket is refused and left as it is.
    kRegularOrLink,
    // Only a regular file owned by this user with a single link: a planted file of someone else,
    // a hard link to another file or a symbolic link is refused and left as it is.
    kOwnSingleLink,
    // Nothing: an existing name of any kind is left as it is and the write fails (no-clobber).
    // The final rename refuses too, so a file that appears meanwhile is not replaced either.
    kNone,
};

struct SafeWriteOptions {
    // Permission bits of a new file; with applyUmask the process umask narrows them, as for a
    // plainly created file.
    mode_t mode = 0666;
    bool applyUmask = true;
    // A replaced regular file keeps its permission bits, so a private file stays private.
    bool keepMode = true;
    // Flush the file before the rename and the folder after it.
    bool durable = true;
    ExistingFile existing = ExistingFile::kRegularOrLink;
};

// Writes one file through a private temporary file beside it. Until Commit the destination is
// untouched; a writer destroyed without Commit removes its temporary file.
class SafeFileWriter {
  public:
    SafeFileWriter() = default;
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Creates the temporary file. False (with error()) when the folder cannot be opened, what is
    // at path may not be replaced, or no file can be created.
    bool Open(const std::string& path, const SafeWriteOptions& options = {});
    bool Write(const void* data, size_t size);
    // Gives the file its mode, flushes it and renames it over path. False (path unchanged, the
    // temporary file removed) on any failure.
    bool Commit();
    // Removes the temporary file; the destination stays as it was.
    void Abandon();

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

  private:
    bool Fail(std::string why);

    std::string path_;
    std::string name_;  // the destination's name in its folder
    std::string temp_;  // the temporary file's name in the same folder
    SafeWriteOptions options_;
    int dir_ = -1;
    int fd_ = -1;
    mode_t finalMode_ = 0;
    bool chmodAtCommit_ = false;
    std::string error_;
};

// Writes bytes to path with a SafeFileWriter. False with *error (when given) on failure; path is
// then unchanged.
bool WriteFileSafely(const std::string& path, std::span<const uint8_t> bytes,
                     const SafeWriteOptions& options = {}, std::string* error = nullptr);
bool WriteFileSafely(const std::string& path, std::string_view bytes,
                     const SafeWriteOptions& options = {}, std::string* error = nullptr);

// True when what is at path (the name itself, a link not followed) may be replaced under rule.
// A missing file may always be created. *why (when given) says what stands in the way.
bool MayReplace(const std::string& path, ExistingFile rule, std::string* why = nullptr);

// Opens path for reading when it is a regular file (links followed). A FIFO, device, socket or
// folder is refused without blocking on the open. Returns the descriptor (close-on-exec,
// blocking reads), or -1 with errno set and *why (when given) a reason for people.
int OpenRegularFile(const std::string& path, std::string* why = nullptr);

// The user's home folder: $HOME when it is an absolute path, else the password database's entry
// for the real user; empty when neither is known. Never a shared folder such as /tmp.
std::string HomeFolder();

}  // namespace kestrova
