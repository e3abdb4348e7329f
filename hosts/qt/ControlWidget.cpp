/*
 * Connects a hosted control to a Qt window in both directions. Paint, double-click and
 * context-menu events go from ControlWidget to the control, and the control's requests for
 * messages, cursors, repaints and dialogs come back through QtSite, which uses the widget as their
 * parent. The widget attaches the site on construction, creates the control's window once on
 * request, and on destruction ends that window before it detaches the site. Drawing goes through a
 * QtCanvas, either onto the screen or into an image.
 */
#include "hosts/qt/ControlWidget.h"

#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "dialogs/AboutDialogModel.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "dialogs/PropertyPage.h"
#include "hosts/qt/DialogViews.h"
#include "hosts/qt/ManualDialogView.h"
#include "hosts/qt/QtCanvas.h"
#include "hosts/qt/QtMessages.h"

namespace kestrova::qt {

// Turns name and pattern pairs into Qt's form: "Image Files(*.bmp;*.jpg)|*.bmp;*.jpg|" gives
// "Image Files (*.bmp *.BMP *.jpg *.JPG)".
QStringList ToQtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    // A trailing "|" leaves an empty last part. It has no partner, so the loop stops before it.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        // Drops the pattern list from the display name, because the patterns are added again in
        // parentheses below. A name that begins with '(' is kept whole.
        if (const qsizetype paren = name.indexOf('('); paren > 0) name = name.left(paren).trimmed();
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            patterns << p.trimmed();
            // A pattern without small letters, such as "*.*", is not listed twice.
            if (p.trimmed().toUpper() != p.trimmed()) patterns << p.trimmed().toUpper();
        }
        if (name.isEmpty() || patterns.isEmpty()) continue;
        out << QString("%1 (%2)").arg(name, patterns.join(' '));
    }
    return out;
}

void QtSite::MessageBox(const std::string& text, const std::string& caption) {
    // The normal cursor while the operator reads the message.
    const bool waiting = waitDepth_ > 0;
    if (waiting) QApplication::restoreOverrideCursor();
    ShowMessage(&window_, QString::fromStdString(text), QString::fromStdString(caption));
    if (waiting) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtSite::BeginWaitCursor() {
    // Calls may nest. Qt keeps a stack of override cursors, so only the outermost call pushes one
    // and only the matching EndWaitCursor pops it.
    if (waitDepth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtSite::EndWaitCursor() {
    // A call without a matching Begin is ignored, so the depth never goes below zero and no cursor
    // set elsewhere is popped.
    if (waitDepth_ > 0 && --waitDepth_ == 0) QApplication::restoreOverrideCursor();
}

// Schedules a repaint through Qt's event loop instead of drawing at once. The erase flag has no
// use here, as the widget paints opaquely.
void QtSite::Invalidate(bool) {
    window_.update();
}

std::optional<std::string> QtSite::OpenFileDialog(const std::string& filter, const std::string&,
                                                  const std::string&) {
    const QStringList filters = ToQtNameFilters(filter);
    // A chooser set by SetFileChooser replaces the dialog entirely, and its empty result counts as
    // a cancelled choice.
    if (chooser_) return chooser_(filters);
    QFileDialog dialog(&window_);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<Colour> QtSite::ChooseColour(Colour initial) {
    const QColor chosen = QColorDialog::getColor(ToQColor(initial), &window_);
    // Qt reports a cancelled dialog as an invalid colour.
    if (!chosen.isValid()) return std::nullopt;
    return MakeColour(uint8_t(chosen.red()), uint8_t(chosen.green()), uint8_t(chosen.blue()));
}

// A model made inside the module is an object of the module's copy of the same class (the C++
// runtime matches the two by type name); the views reach its code through its virtual functions.
DialogResult QtSite::RunModal(DialogModel& dialog) {
    if (auto* manual = dynamic_cast<CManualNormalizationDlg*>(&dialog)) {
        ManualDialogView view(*manual, &window_);
        return view.Run();
    }
    if (auto* page = dynamic_cast<CActiveKestrovaPropPage*>(&dialog)) {
        PropertyPageView view(*page, &window_);
        return view.Run();
    }
    if (auto* about = dynamic_cast<CAboutDialogModel*>(&dialog)) {
        AboutView view(*about, &window_);
        return view.Run();
    }
    // A model of another type has no view here, so the control is told that the dialog was
    // cancelled.
    return DialogResult::kCancel;
}

Rect QtSite::ClientRect() const {
    return {0, 0, window_.width(), window_.height()};
}

// The initializers rely on the order in which the header declares the members: ownLinked_ must
// exist before hosted_ is bound to it.
ControlWidget::ControlWidget(CActiveKestrovaCtrl& control, QWidget* parent)
    : QWidget(parent),
      ownLinked_(std::make_unique<LinkedControl>(control)),
      hosted_(*ownLinked_),
      linked_(ownLinked_.get()),
      site_(*this) {
    hosted_.SetSite(&site_);
    // Qt will not clear the background before a paint event, so the control's Draw has to cover
    // the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ControlWidget::ControlWidget(HostedControl& hosted, QWidget* parent)
    : QWidget(parent),
      hosted_(hosted),
      linked_(dynamic_cast<LinkedControl*>(&hosted)),
      site_(*this) {
    hosted_.SetSite(&site_);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ControlWidget::~ControlWidget() {
    // The site is still attached here, so the control can use it while its window goes. It must be
    // detached afterwards because site_ is destroyed before ownLinked_, and a control passed in
    // from outside lives on after the widget.
    if (created_) hosted_.DestroyWindow();
    hosted_.SetSite(nullptr);
}

void ControlWidget::CreateControlWindow() {
    if (created_) return;
    // Set before the call, so that a second request arriving while CreateWindow runs, for instance
    // from a message box's event loop, returns at once.
    created_ = true;
    hosted_.CreateWindow();
}

QImage ControlWidget::Render() {
    // The image starts with undefined pixels, and Draw is what fills them. Unlike paintEvent, this
    // path does not turn on smooth enlarging.
    QImage img(size(), QImage::Format_RGB32);
    QPainter p(&img);
    QtCanvas canvas(p);
    hosted_.Draw(canvas, {0, 0, width(), height()});
    return img;
}

void ControlWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QtCanvas canvas(p);
    canvas.SetSmoothEnlarging(true);
    hosted_.Draw(canvas, {0, 0, width(), height()});
}

void ControlWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
    const QPoint p = e->position().toPoint();
    hosted_.LButtonDblClk({p.x(), p.y()});
}

void ControlWidget::contextMenuEvent(QContextMenuEvent* e) {
    const std::vector<MenuItemInfo> items = hosted_.ContextMenu();
    // No items means that no menu appears.
    if (items.empty()) return;
    QMenu menu(this);
    for (const MenuItemInfo& item : items) {
        QAction* a = menu.addAction(QString::fromStdString(item.text));
        // The command id travels with the action, so the choice can be passed on without comparing
        // texts.
        a->setData(item.commandId);
        a->setEnabled(item.enabled);
    }
    QAction* chosen = menu.exec(e->globalPos());
    // exec returns null when the menu is dismissed without a choice.
    if (chosen) hosted_.MenuCommand(chosen->data().toInt());
}

}  // namespace kestrova::qt
