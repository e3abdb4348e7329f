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

}  // namespace kestrova
