// The About box of the control (dialog template 1): caption, the control's icon, one text line
// and an OK button that closes it. A plain model whose texts come from the dialog template; a
// host view draws it and forwards the click.
#pragma once

#include <string>

#include "dialogs/DialogModel.h"

namespace kestrova {

class CAboutDialogModel final : public DialogModel {
  public:
    static constexpr int kTemplateId = 1;
    static constexpr int kIconId = 1;      // the control's icon resource
    static constexpr int kOkButtonId = 1;  // IDOK

    // Reads caption, text line and button text from dialog template 1.
    CAboutDialogModel();

    int TemplateId() const override { return kTemplateId; }

    const std::string& Caption() const { return caption_; }  // "About ActiveKestrova Control"
    int IconId() const { return kIconId; }
    const std::string& Text() const { return text_; }  // "ActiveKestrova Control, Version 1.0"
    const std::string& OkButtonText() const { return okText_; }  // "OK"

    // The OK button (or Enter, or the close box): closes the dialog.
    void OnOk() { closed_ = true; }
    bool IsClosed() const { return closed_; }

  private:
    std::string caption_;
    std::string text_;
    std::string okText_;
    bool closed_ = false;
};

}  // namespace kestrova
