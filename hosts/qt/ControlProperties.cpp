// One table of the control's properties: name, kind and the member it reaches.
#include "hosts/qt/ControlProperties.h"

#include <cctype>
#include <fstream>
#include <limits>
#include <optional>
#include <variant>

namespace kestrova::qt {

namespace {

using C = CActiveKestrovaCtrl;
using Member = std::variant<std::string C::*, short C::*, bool C::*, uint32_t C::*, int>;

struct Property {
    std::string_view name;
    Member member;  // int: index into m_extParam
};

const Property kProperties[] = {
    {"ImageMode", &C::m_imageMode},
    {"InputImageURL", &C::m_inputImageURL},
    {"OutputImageURL", &C::m_outputImageURL},
    {"DeterminationResultCode", &C::m_determinationResultCode},
    {"ServerIP", &C::m_serverIP},
    {"LoginID", &C::m_loginID},
    {"LoginPW", &C::m_loginPW},
    {"SilentMode", &C::m_silentMode},
    {"MenuMode", &C::m_menuMode},
    {"BackColor", &C::m_backColor},
    {"DetectionResultCode", &C::m_detectionResultCode},
    {"VerificationResultCode", &C::m_verificationResultCode},
    {"WebServerIP", &C::m_webServerIP},
    {"WebServerPort", &C::m_webServerPort},
    {"GYNO", &C::m_GYNO},
    {"DIV", &C::m_DIV},
    {"SUNO", &C::m_SUNO},
    {"JISOCD", &C::m_JISOCD},
    {"LCSNO", &C::m_LCSNO},
    {"DownloadProgram", &C::m_downloadProgram},
    {"UploadProgram", &C::m_uploadProgram},
    {"FileName", &C::m_fileName},
    {"UpDiv", &C::m_upDiv},
    {"UserID", &C::m_userID},
    {"ExtParam1", 0},
    {"ExtParam2", 1},
    {"ExtParam3", 2},
    {"ExtParam4", 3},
    {"ExtParam5", 4},
    {"DeterminationResultScore", &C::m_determinationResultScore},
    {"DeterminationThresholdLow", &C::m_determinationThresholdLow},
    {"DeterminationThresholdHigh", &C::m_determinationThresholdHigh},
};

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const Property* Find(std::string_view name) {
    for (const auto& p : kProperties)
        if (SameName(p.name, name)) return &p;
    return nullptr;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
    std::string s(text);
    if (SameName(s, "true")) return 1;
    if (SameName(s, "false")) return 0;
    if (s.empty()) return std::nullopt;
    try {
        size_t used = 0;
        const long long v = std::stoll(s, &used, 0);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string ControlPropertyAccess::GetText(std::string_view name) const {
    const Property* p = Find(name);
    if (!p) return {};
    if (auto m = std::get_if<std::string C::*>(&p->member)) return control_.*(*m);
    if (auto i = std::get_if<int>(&p->member)) return control_.m_extParam[*i];
    return std::to_string(GetNumber(name));
}

int64_t ControlPropertyAccess::GetNumber(std::string_view name) const {
    const Property* p = Find(name);
    if (!p) return 0;
    if (auto m = std::get_if<short C::*>(&p->member)) return control_.*(*m);
    if (auto m = std::get_if<bool C::*>(&p->member)) return (control_.*(*m)) ? 1 : 0;
    if (auto m = std::get_if<uint32_t C::*>(&p->member)) return control_.*(*m);
    return 0;
}

void ControlPropertyAccess::SetText(std::string_view name, const std::string& value) {
    const Property* p = Find(name);
    if (!p) return;
    if (auto m = std::get_if<std::string C::*>(&p->member))
        control_.*(*m) = value;
    else if (auto i = std::get_if<int>(&p->member))
        control_.m_extParam[*i] = value;
    else
        return;
    control_.SetModified(true);
}

void ControlPropertyAccess::SetNumber(std::string_view name, int64_t value) {
    const Property* p = Find(name);
    if (!p) return;
    if (auto m = std::get_if<short C::*>(&p->member))
        control_.*(*m) = static_cast<short>(value);
    else if (auto m = std::get_if<bool C::*>(&p->member))
        control_.*(*m) = value != 0;
    else if (auto m = std::get_if<uint32_t C::*>(&p->member))
        control_.*(*m) = static_cast<uint32_t>(value);
    else
        return;
    control_.SetModified(true);
}

bool SetPropertyFromText(CActiveKestrovaCtrl& control, std::string_view name,
                         std::string_view value, std::string* error) {
    const Property* p = Find(name);
    if (!p) {
        if (error) *error = "unknown property " + std::string(name);
        return false;
    }
    ControlPropertyAccess access(control);
    if (std::holds_alternative<std::string C::*>(p->member) ||
        std::holds_alternative<int>(p->member)) {
        access.SetText(p->name, std::string(value));
        return true;
    }
    const auto v = ParseInteger(value);
    bool fits = v.has_value();
    if (fits && std::holds_alternative<short C::*>(p->member))
        fits = *v >= std::numeric_limits<short>::min() && *v <= std::numeric_limits<short>::max();
    if (fits && std::holds_alternative<uint32_t C::*>(p->member))
        fits = *v >= 0 && *v <= std::numeric_limits<uint32_t>::max();
    if (!fits) {
        if (error) *error = "bad value for " + std::string(p->name) + ": " + std::string(value);
        return false;
    }
    access.SetNumber(p->name, *v);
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
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            if (error) *error = path + ":" + std::to_string(number) + ": expected NAME=VALUE";
            return false;
        }
        std::string why;
        if (!SetPropertyFromText(control, line.substr(0, eq), line.substr(eq + 1), &why)) {
            if (error) *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

namespace {
struct AccessHolder {
    explicit AccessHolder(CActiveKestrovaCtrl& control) : access(control) {}
    ControlPropertyAccess access;
};
class ControlPropPage final : private AccessHolder, public CActiveKestrovaPropPage {
  public:
    explicit ControlPropPage(CActiveKestrovaCtrl& control)
        : AccessHolder(control), CActiveKestrovaPropPage(access) {}
};
}  // namespace

std::unique_ptr<DialogModel> MakePropertyPage(CActiveKestrovaCtrl& control) {
    return std::make_unique<ControlPropPage>(control);
}

}  // namespace kestrova::qt
