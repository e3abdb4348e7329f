// The --set NAME=VALUE and --props FILE options of kestrova-gui: properties set before the
// control's window is created, as a web page's parameters would set them. Values go through the
// control's dispatch table, converted as a script host converts text.
#pragma once

#include <string>
#include <string_view>

#include "control/CActiveKestrovaCtrl.h"

namespace kestrova::qt {

// Sets one property from text (name in any case). False with a reason for an unknown name, a
// method, or a value that does not convert to the property's type.
bool SetPropertyFromText(CActiveKestrovaCtrl& control, std::string_view name,
                         std::string_view value, std::string* error);
// Reads NAME=VALUE lines (blank lines and lines starting with # are skipped) and sets each; stops
// at the first line that fails.
bool LoadPropertiesFile(CActiveKestrovaCtrl& control, const std::string& path, std::string* error);

}  // namespace kestrova::qt
