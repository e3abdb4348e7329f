/*
 * Turns NAME=VALUE text into property writes on a control. LoadPropertiesFile cuts a line at its
 * first = and hands both halves to SetPropertyFromText, which finds the name in the dispatch table
 * and puts the value as a string Variant. The reason for a failure travels back through error,
 * which may be null.
 */
#include "hosts/qt/ControlProperties.h"

#include <fstream>

#include "control/Dispatch.h"

namespace kestrova::qt {

bool SetPropertyFromText(CActiveKestrovaCtrl& control, std::string_view name,
                         std::string_view value, std::string* error) {
    const DispatchMember* member = FindMember(name);
    if (!member || member->kind != MemberKind::kProperty) {
        if (error) *error = "unknown property " + std::string(name);
        return false;
    }
    const DispatchError e =
        PutProperty(control, member->dispid, Variant::String(std::string(value)));
    if (e != DispatchError::kOk) {
        if (error)
            *error = std::string(member->name) + "=" + std::string(value) + ": " + to_string(e);
        return false;
    }
    return true;
}

bool LoadPropertiesFile(CActiveKestrovaCtrl& control, const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A file with Windows line ends would otherwise leave the carriage return in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // "A=b=c" sets A to "b=c"; spaces around the = are kept.
        const size_t eq = line.find('=');
        std::string why = "expected NAME=VALUE";
        if (eq == std::string::npos ||
            !SetPropertyFromText(control, line.substr(0, eq), line.substr(eq + 1), &why)) {
            if (error) *error = path + ":" + std::to_string(number) + ": " + why;
            // Properties set by earlier lines stay set.
            return false;
        }
    }
    return true;
}

}  // namespace kestrova::qt
