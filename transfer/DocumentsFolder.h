// The current user's documents folder: XDG_DOCUMENTS_DIR (from the environment or
// ~/.config/user-dirs.dirs), else $HOME/Documents when it exists. Empty when none can be found.
#pragma once

#include <string>

namespace kestrova {

std::string DocumentsFolder();

}  // namespace kestrova
