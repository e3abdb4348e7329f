// Base of every modal dialog model. A model owns its state and geometry and reacts to events;
// a host view forwards events to it and paints it through the canvas.
#pragma once

namespace kestrova {

enum class DialogResult { kCancel = 0, kOk = 1 };

class DialogModel {
  public:
    virtual ~DialogModel() = default;
    // The resource id of the dialog's template (1 About box, 139 manual normalization, 200
    // property page).
    virtual int TemplateId() const = 0;
};

}  // namespace kestrova
