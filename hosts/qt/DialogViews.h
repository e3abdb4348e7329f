// Qt views of the property page and the About box. Their layouts come from the dialog templates,
// converted from dialog units with the template font's base units.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <cstdint>
#include <map>
#include <string>

#include "dialogs/AboutDialogModel.h"
#include "dialogs/PropertyPage.h"

class QCheckBox;
class QPushButton;

namespace kestrova::qt {

// The page shows each field as its property's type reads best: BOOL properties (SilentMode,
// MenuMode) as check boxes, BackColor as a colour button that opens a colour dialog, numbers and
// texts as line edits, the texts wide enough for the values they hold. Every widget feeds the
// model the text it would have typed ("1" or "0", the OLE_COLOR in decimal), so the model's
// conversion and apply rules stay the only ones.
class PropertyPageView final : public QDialog {
  public:
    PropertyPageView(CActiveKestrovaPropPage& model, QWidget* owner);
    // The line edit, check box or colour button of a field; null when the field is another kind.
    QLineEdit* field(int id) const;
    QCheckBox* checkBox(int id) const;
    QPushButton* colourButton(int id) const;
    // The colour the colour button of field id shows (OLE_COLOR 0x00BBGGRR).
    uint32_t colourValue(int id) const;
    // The framework's Apply: true when every field converted and the changes were written.
    bool Apply();
    DialogResult Run();

  private:
    void ShowColour(int id, uint32_t oleColour);
    void PickColour(int id);
    void Edited(int id, const std::string& text);

    CActiveKestrovaPropPage& model_;
    std::map<int, QWidget*> widgets_;
    std::map<int, uint32_t> colours_;
    QPushButton* applyButton_ = nullptr;
};

class AboutView final : public QDialog {
  public:
    AboutView(CAboutDialogModel& model, QWidget* owner);
    DialogResult Run();

  private:
    CAboutDialogModel& model_;
};

}  // namespace kestrova::qt
