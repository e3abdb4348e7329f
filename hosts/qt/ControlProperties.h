// The control's 32 properties by name for the Qt host: the property page's view of the control,
// and the --set NAME=VALUE and --props FILE options that set properties before the control's
// window is created, as a web page's parameters would.
#pragma once

#include <string>
#include <string_view>

#include "control/CActiveKestrovaCtrl.h"
#include "dialogs/PropertyPage.h"

namespace kestrova::qt {

// The page's property interface over one control; writes mark the control as modified.
class ControlPropertyAccess final : public PropertyAccess {
  public:
    explicit ControlPropertyAccess(CActiveKestrovaCtrl& control) : control_(control) {}
    std::string GetText(std::string_view name) const override;
    int64_t GetNumber(std::string_view name) const override;
    void SetText(std::string_view name, const std::string& value) override;
    void SetNumber(std::string_view name, int64_t value) override;

  private:
    CActiveKestrovaCtrl& control_;
};

// Sets one property from text (name in any case; numbers in decimal or 0x hex; BOOL as 0/1,
// true/false). False with a reason for an unknown name or a value that does not fit.
bool SetPropertyFromText(CActiveKestrovaCtrl& control, std::string_view name,
                         std::string_view value, std::string* error);
// Reads NAME=VALUE lines (blank lines and lines starting with # are skipped) and sets each.
bool LoadPropertiesFile(CActiveKestrovaCtrl& control, const std::string& path, std::string* error);

// The property page model of a control, owning its property interface.
std::unique_ptr<DialogModel> MakePropertyPage(CActiveKestrovaCtrl& control);

}  // namespace kestrova::qt
