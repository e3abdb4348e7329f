// The control's property page as a model: one text field for each of eleven main settings. It
// shows the current values when opened and, on Apply, converts every field and writes the ones
// the user changed through the control's property interface. A field whose text is not a whole
// number of its type stops the apply there: nothing is written and that field takes the focus.
//
// The page sees the control only through PropertyAccess, so it is tested without one. What a view
// calls is virtual, so that a view in a host that opened the module runs the module's code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dialogs/DialogModel.h"
#include "resources/ui/UiResources.h"

namespace kestrova {

// The control's properties by their names ("ImageMode", "LoginID", ...). Numbers are the
// property's value widened to 64 bits (BOOL as 0 or 1, OLE_COLOR as its unsigned value).
class PropertyAccess {
  public:
    virtual ~PropertyAccess() = default;
    virtual std::string GetText(std::string_view name) const = 0;
    virtual int64_t GetNumber(std::string_view name) const = 0;
    // Writing a property marks the control as modified.
    virtual void SetText(std::string_view name, const std::string& value) = 0;
    virtual void SetNumber(std::string_view name, int64_t value) = 0;
};

class CActiveKestrovaPropPage : public DialogModel {
  public:
    enum class FieldType { kShort, kInt, kColour, kText };
    struct Field {
        int id;
        std::string_view property;
        FieldType type;
    };
    // Top to bottom as the page shows them.
    static constexpr std::array<Field, 11> kFields{{
        {214, "ImageMode", FieldType::kShort},
        {215, "SilentMode", FieldType::kInt},
        {216, "MenuMode", FieldType::kInt},
        {213, "ServerIP", FieldType::kText},
        {217, "WebServerIP", FieldType::kText},
        {218, "WebServerPort", FieldType::kText},
        {207, "LoginID", FieldType::kText},
        {208, "LoginPW", FieldType::kText},
        {210, "InputImageURL", FieldType::kText},
        {211, "OutputImageURL", FieldType::kText},
        {212, "BackColor", FieldType::kColour},
    }};
    // The order in which Apply reads the fields.
    static constexpr std::array<int, 11> kApplyOrder{212, 207, 210, 211, 208, 213,
                                                     214, 216, 215, 217, 218};

    explicit CActiveKestrovaPropPage(PropertyAccess& control) : control_(control) {}
    int TemplateId() const override { return resources::kPropPageDialogId; }
    // "General".
    static std::string_view Title() { return resources::LoadString(resources::kIdsPropPageTitle); }

    // Fills every field from its property (numbers in decimal) and forgets earlier edits.
    virtual void Open();
    // The user edited a field: its text and the changed mark. Unknown ids are ignored.
    virtual void EditField(int fieldId, const std::string& text);
    virtual const std::string& FieldText(int fieldId) const;
    virtual bool FieldChanged(int fieldId) const;

    struct ApplyOutcome {
        bool applied = false;  // false: an invalid number stopped the apply
        int focusField = 0;    // the field that failed
        std::string message;   // the invalid-number message to show
        int written = 0;       // properties written
    };
    virtual ApplyOutcome Apply();

    // Parses a whole number the way the page's fields accept it: optional spaces, an optional
    // sign, decimal digits, optional spaces, within the type's range.
    static std::optional<int64_t> ParseNumber(const std::string& text, FieldType type);

  private:
    int IndexOf(int fieldId) const;

    PropertyAccess& control_;
    std::array<std::string, 11> texts_{};
    std::array<bool, 11> changed_{};
};

}  // namespace kestrova
