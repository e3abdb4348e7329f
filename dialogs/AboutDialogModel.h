// The About box of the control (dialog template 1): caption, the control's icon, one text line
// and an OK button that closes it. A plain model; a host view draws it and forwards the click.
#pragma once

#include <string>

#include "dialogs/DialogModel.h"

namespace kestrova {

class CAboutDialogModel final : public DialogModel {
  public:
    static constexpr int kTemplateId = 1;
    static constexpr int kIconId = 1;      // the control's icon resource
    static constexpr int kOkButtonId = 1;  // IDOK

    int TemplateId() const override { return kTemplateId; }

    const std::string& Caption() const { return caption_; }
    int IconId() const { return kIconId; }
    const std::string& Text() const { return text_; }
    const std::string& OkButtonText() const { return okText_; }

    // The OK button (or Enter, or the close box): closes the dialog.
    void OnOk() { closed_ = true; }
    bool IsClosed() const { return closed_; }

  private:
    std::string caption_ = "About ActiveKestrova Control";
    std::string text_ = "ActiveKestrova Control, Version 1.0";
    std::string okText_ = "OK";
    bool closed_ = false;
};

}  // namespace kestrova
