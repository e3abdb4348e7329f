// Local files for a control that a host declared safe for untrusted callers or untrusted data
// (the safety options of ObjectSafety.h). Such a control reads and writes local files only in
// allowed folders, so a script cannot read the user's pictures or overwrite their files:
//   - the documents folder's "Kestrova" subfolder;
//   - the folders a host adds in the registry file, one value each (any name, an absolute path)
//     under the key [Software\Kestrova\AllowedFolders]. A script cannot change that file.
// Files the operator picked in the open-file dialog may be read as well. A trusted host (the
// command line, the Qt host) never sets the options and keeps full local access.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace kestrova {

constexpr char kAllowedFoldersKey[] = "Software\\Kestrova\\AllowedFolders";
constexpr char kAllowedSubfolder[] = "Kestrova";

// The allowed folders that exist, each as its canonical path.
std::vector<std::string> AllowedFolders();

// The canonical path of an existing file or folder; empty when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// True when a confined control may read the local file at path: an absolute path that resolves
// (links followed) into an allowed folder, or to one of chosen (canonical paths the operator
// picked). *why (when given) says why not.
bool MayReadConfined(const std::string& path, const std::set<std::string>& chosen,
                     std::string* why = nullptr);

// True when a confined control may write the local file at path: an absolute path whose name
// ends in ".jpg", whose folder resolves into an allowed folder (or that is the upright copy
// beside one of chosen, its name with ".R.jpg" appended), and where nothing but a JPEG file
// stands (a link, a folder or any other file is never replaced).
bool MayWriteConfined(const std::string& path, const std::set<std::string>& chosen,
                      std::string* why = nullptr);

// MayReadConfined without a gap between the check and the read: the file is opened once (a link
// as its last part is refused) and the descriptor is checked, its real location (as the kernel
// names it) in an allowed folder or one of chosen, a regular file; in an allowed folder it must
// also be the user's own with a single link, so that a hard link cannot bring a file from
// elsewhere in. The open descriptor to read from, or -1 with *why.
int OpenConfinedForReading(const std::string& path, const std::set<std::string>& chosen,
                           std::string* why = nullptr);

// MayWriteConfined and the write as one: the folder is opened once and checked through its
// descriptor, and the file is written beside the name from that descriptor and swapped in
// atomically, following no link. What stood at the name before is checked after the swap: a
// link, a folder or a file that is not a JPEG is swapped back, untouched. The file source holds
// the bytes; a new file gets mode 0644, a replaced one keeps its mode.
bool WriteConfined(const std::string& path, const std::set<std::string>& chosen,
                   const std::string& source, std::string* why = nullptr);

}  // namespace kestrova
