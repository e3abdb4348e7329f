// The window that hosts one control in a Qt application, and its site: message boxes owned by
// the window, the waiting cursor, the open-file and colour dialogs, modal dialogs (manual
// normalization, property page, About box) and the context menu. The control draws itself through
// a QPainter canvas. The control is linked into the program or created from the registered module
// (HostedControl); the window treats both alike.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

#include <memory>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Site.h"
#include "hosts/qt/HostedControl.h"

namespace kestrova::qt {

// Qt name filters for a filter list of display names and patterns separated by "|"
// ("Image Files(*.bmp;*.jpg)|*.bmp;*.jpg|"): each pattern also in upper case, as Linux file
// names are case-sensitive.
QStringList ToQtNameFilters(const std::string& filter);

class ControlWidget;

class QtSite final : public Site {
  public:
    explicit QtSite(ControlWidget& window) : window_(window) {}
    void MessageBox(const std::string& text, const std::string& caption) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void Invalidate(bool erase) override;
    std::optional<std::string> OpenFileDialog(const std::string& filter,
                                              const std::string& defaultExtension,
                                              const std::string& initialName) override;
    std::optional<Colour> ChooseColour(Colour initial) override;
    DialogResult RunModal(DialogModel& dialog) override;
    Rect ClientRect() const override;

    // Tests and scripted runs answer the file dialog here instead of a window.
    using FileChooser = std::function<std::optional<std::string>(const QStringList& filters)>;
    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  private:
    ControlWidget& window_;
    int waitDepth_ = 0;
    FileChooser chooser_;
};

class ControlWidget final : public QWidget {
  public:
    // A control linked into the program.
    explicit ControlWidget(CActiveKestrovaCtrl& control, QWidget* parent = nullptr);
    // Any hosted control (not owned; it must outlive the widget).
    explicit ControlWidget(HostedControl& hosted, QWidget* parent = nullptr);
    ~ControlWidget() override;

    HostedControl& hosted() { return hosted_; }
    // The linked control; null when the control comes from the module.
    CActiveKestrovaCtrl* linkedControl() { return linked_ ? &linked_->control() : nullptr; }
    // The linked control (only for a widget made over one).
    CActiveKestrovaCtrl& control() { return *linkedControl(); }
    QtSite& site() { return site_; }
    // Window creation: the control's automatic run. Call once, before the window is shown.
    void CreateControlWindow();
    // The control drawn at the widget's current size.
    QImage Render();
    // Three facial-image pixels to one: large enough that the smoothed image reads well.
    QSize sizeHint() const override { return {360, 480}; }
    QSize minimumSizeHint() const override { return {240, 320}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    std::unique_ptr<LinkedControl> ownLinked_;
    HostedControl& hosted_;
    LinkedControl* linked_;
    QtSite site_;
    bool created_ = false;
};

}  // namespace kestrova::qt
