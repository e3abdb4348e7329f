/*
 * Records what is asked of the user interface and answers at once from the caller's functions, so
 * that a run does not wait for a user.
 */
#include "hosts/cli/HeadlessSite.h"

#include <cstdio>

namespace kestrova {

void HeadlessSite::MessageBox(const std::string& text, const std::string& caption) {
    messages_.push_back({text, caption});
    if (print_) std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
}

std::optional<std::string> HeadlessSite::OpenFileDialog(const std::string& filter,
                                                        const std::string& defaultExtension,
                                                        const std::string& initialName) {
    ++fileDialogsRun_;
    lastFilter_ = filter;
    lastDefaultExtension_ = defaultExtension;
    lastInitialName_ = initialName;
    if (fileScript_) return fileScript_(filter);
    return std::nullopt;
}

DialogResult HeadlessSite::RunModal(DialogModel& dialog) {
    ++dialogsRun_;
    // Noted before the script runs, so a dialog that the script itself opens is listed after this
    // one.
    dialogTemplates_.push_back(dialog.TemplateId());
    if (dialogScript_) return dialogScript_(dialog);
    return DialogResult::kCancel;
}

}  // namespace kestrova
