// The window that hosts one control in a Qt application, and its site: message boxes owned by
// the window, the waiting cursor, the open-file dialog, modal dialogs (manual normalization,
// property page, About box) and the context menu. The control draws itself through a QPainter
// canvas.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Site.h"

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
    explicit ControlWidget(CActiveKestrovaCtrl& control, QWidget* parent = nullptr);
    ~ControlWidget() override;

    CActiveKestrovaCtrl& control() { return control_; }
    QtSite& site() { return site_; }
    // Window creation: the control's automatic run. Call once, before the window is shown.
    void CreateControlWindow();
    // The control drawn at the widget's current size.
    QImage Render();
    QSize sizeHint() const override { return {240, 320}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    CActiveKestrovaCtrl& control_;
    QtSite site_;
    bool created_ = false;
};

}  // namespace kestrova::qt
