// Qt views of the property page and the About box. Their layouts come from the dialog templates,
// converted from dialog units with the template font's base units.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <map>

#include "dialogs/AboutDialogModel.h"
#include "dialogs/PropertyPage.h"

class QPushButton;

namespace kestrova::qt {

class PropertyPageView final : public QDialog {
  public:
    PropertyPageView(CActiveKestrovaPropPage& model, QWidget* owner);
    QLineEdit* field(int id) { return fields_.at(id); }
    // The framework's Apply: true when every field converted and the changes were written.
    bool Apply();
    DialogResult Run();

  private:
    CActiveKestrovaPropPage& model_;
    std::map<int, QLineEdit*> fields_;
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
