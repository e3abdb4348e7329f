// A site without a display, for the command line, batch jobs and tests. It records every message
// box (and prints it on stderr unless quiet), counts the waiting cursor and invalidations, and
// answers dialogs from a script: a function given by the caller, or cancel when there is none.
// The open-file dialog answers the same way (nothing chosen without a script).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "control/Site.h"

namespace kestrova {

class HeadlessSite : public Site {
  public:
    struct Message {
        std::string text;
        std::string caption;
    };
    using DialogScript = std::function<DialogResult(DialogModel&)>;
    using FileScript = std::function<std::optional<std::string>(const std::string& filter)>;

    explicit HeadlessSite(bool printMessages = true) : print_(printMessages) {}

    void MessageBox(const std::string& text, const std::string& caption) override;
    void BeginWaitCursor() override {
        ++waitDepth_;
        ++waitCount_;
    }
    void EndWaitCursor() override { --waitDepth_; }
    void Invalidate(bool erase) override {
        ++invalidations_;
        lastErase_ = erase;
    }
    std::optional<std::string> OpenFileDialog(const std::string& filter,
                                              const std::string& defaultExtension,
                                              const std::string& initialName) override;
    DialogResult RunModal(DialogModel& dialog) override;
    Rect ClientRect() const override { return client_; }

    void SetDialogScript(DialogScript script) { dialogScript_ = std::move(script); }
    void SetFileScript(FileScript script) { fileScript_ = std::move(script); }
    void SetClientRect(Rect r) { client_ = r; }

    const std::vector<Message>& messages() const { return messages_; }
    void ClearMessages() { messages_.clear(); }
    int waitDepth() const { return waitDepth_; }  // 0 when every wait cursor was hidden again
    int waitCount() const { return waitCount_; }  // how often it was shown
    int invalidations() const { return invalidations_; }
    bool lastErase() const { return lastErase_; }
    int dialogsRun() const { return dialogsRun_; }
    // Template ids of the dialogs run, in order (1 About box, 139 manual normalization, ...).
    const std::vector<int>& dialogTemplates() const { return dialogTemplates_; }
    const std::string& lastFilter() const { return lastFilter_; }
    const std::string& lastDefaultExtension() const { return lastDefaultExtension_; }
    const std::string& lastInitialName() const { return lastInitialName_; }
    int fileDialogsRun() const { return fileDialogsRun_; }

  private:
    bool print_;
    std::vector<Message> messages_;
    int waitDepth_ = 0;
    int waitCount_ = 0;
    int invalidations_ = 0;
    bool lastErase_ = false;
    int dialogsRun_ = 0;
    std::vector<int> dialogTemplates_;
    std::string lastFilter_;
    std::string lastDefaultExtension_;
    std::string lastInitialName_;
    int fileDialogsRun_ = 0;
    Rect client_{0, 0, 240, 320};
    DialogScript dialogScript_;
    FileScript fileScript_;
};

}  // namespace kestrova
