// The temporary image file: where a photo is fetched to before decoding and where the facial
// JPEG is written before delivery. Every call gets a file of its own, "Kestrova-XXXXXX.tmp" in
// the user's documents folder (the current directory when there is none), created exclusively
// and owner-only, so two controls or processes never share one. The caller deletes it.
#pragma once

#include <string>

namespace kestrova {

// The folder the temporary image files go to: the documents folder, or "." when none is known.
std::string TempImageFolder();

// Creates a new temporary image file in TempImageFolder(). Returns its open descriptor and sets
// path; -1 (path empty) when no file could be created.
int CreateTempImageFile(std::string& path);

// Creates a temporary image file in TempImageFolder() that has no name there at all (O_TMPFILE,
// or a private file removed at once where the file system lacks it): its bytes are gone with
// the descriptor, however the process ends. Open for reading and writing; -1 on failure.
int CreateUnnamedTempImageFile();

}  // namespace kestrova
