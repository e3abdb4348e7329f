// The current user's documents folder: XDG_DOCUMENTS_DIR (from the environment or
// ~/.config/user-dirs.dirs), else ~/Documents when it exists. Empty when none can be found. The
// home folder is $HOME, else the password database's (HomeFolder).
#pragma once

#include <string>

namespace kestrova {

std::string DocumentsFolder();

// $XDG_STATE_HOME/kestrova (an absolute XDG_STATE_HOME only), else ~/.local/state/kestrova,
// created owner-only (0700) when missing. Empty when it cannot be made or is not this user's.
std::string PrivateStateFolder();

// Where the determination's debug copy goes: the documents folder, else PrivateStateFolder().
// Never the current folder; empty when neither can be had.
std::string DebugCopyLocation();

}  // namespace kestrova
