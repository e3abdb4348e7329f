// What the control asks of its host. The Qt host implements it with real windows; the headless
// site (hosts/cli) records messages, prints them on stderr and answers dialogs from a script.
#pragma once

#include <optional>
#include <string>

#include "dialogs/DialogModel.h"
#include "imaging/Canvas.h"

namespace kestrova {

class Site {
  public:
    virtual ~Site() = default;

    // A modal message box owned by the control's window, with an OK button.
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // Asks for a redraw of the whole control, erasing the background first when erase is set.
    virtual void Invalidate(bool erase) = 0;
    // The open-file dialog. filter: display names and patterns alternately, separated by "|".
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<std::string> OpenFileDialog(const std::string& filter,
                                                      const std::string& defaultExtension,
                                                      const std::string& initialName) = 0;
    // The colour dialog, opened on initial: the colour chosen, or nothing when the user cancelled.
    // A site without one answers nothing.
    virtual std::optional<Colour> ChooseColour(Colour initial) {
        (void)initial;
        return std::nullopt;
    }
    // Runs a dialog model modally until it closes.
    virtual DialogResult RunModal(DialogModel& dialog) = 0;
    // The control's client area (origin 0, 0).
    virtual Rect ClientRect() const = 0;
};

// A value shown to the user with its control characters made visible: CR as "\\r", LF as "\\n",
// tab as "\\t", any other byte below 0x20 and DEL as "\\xHH". A property value with a line break
// can then neither spread over lines nor pose as a second message.
std::string ShownText(const std::string& text);

// Forwards everything to another site; message box texts and captions pass ShownText first.
// Every message the control shows goes through one of these.
class ShownTextSite final : public Site {
  public:
    void SetTarget(Site* target) { target_ = target; }
    void MessageBox(const std::string& text, const std::string& caption) override {
        target_->MessageBox(ShownText(text), ShownText(caption));
    }
    void BeginWaitCursor() override { target_->BeginWaitCursor(); }
    void EndWaitCursor() override { target_->EndWaitCursor(); }
    void Invalidate(bool erase) override { target_->Invalidate(erase); }
    std::optional<std::string> OpenFileDialog(const std::string& filter,
                                              const std::string& defaultExtension,
                                              const std::string& initialName) override {
        return target_->OpenFileDialog(filter, defaultExtension, initialName);
    }
    DialogResult RunModal(DialogModel& dialog) override { return target_->RunModal(dialog); }
    Rect ClientRect() const override { return target_->ClientRect(); }

  private:
    Site* target_ = nullptr;
};

}  // namespace kestrova
