// Events of the manual normalization dialog's window, forwarded to its model.
#include "hosts/qt/ManualDialogView.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "hosts/qt/QtCanvas.h"
#include "resources/ui/UiResources.h"

namespace kestrova::qt {

namespace {
// Swallows Enter in the brush size box's edit field: typed text never selects a size.
class EnterEater final : public QObject {
  public:
    using QObject::QObject;
    // Returning true stops the key press before the edit field sees it. Both keys are tested
    // because Qt reports the keypad's Enter apart from Return. Other events take the normal path.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
        }
        return QObject::eventFilter(watched, e);
    }
};
}  // namespace

// A resource with zero width gives the plain arrow. Otherwise the image first borrows the
// resource's bytes, four per pixel, and the copy gives the pixmap source pixels of its own.
QCursor CursorFromResource(int id) {
    const resources::Cursor& c = resources::FindCursor(id);
    if (c.picture.width == 0) return QCursor(Qt::ArrowCursor);
    const QImage img(c.picture.rgba.data(), c.picture.width, c.picture.height, c.picture.width * 4,
                     QImage::Format_RGBA8888);
    return QCursor(QPixmap::fromImage(img.copy()), c.hotX, c.hotY);
}

// Holds references to the button model and the dialog model, so both must outlive the widget.
// Mouse tracking makes moves arrive with no button pressed, which the hover state needs.
HoverButtonWidget::HoverButtonWidget(CHoverButton& model, CManualNormalizationDlg& dialog,
                                     QWidget* parent)
    : QAbstractButton(parent), model_(model), dialog_(dialog) {
    setText(QString::fromStdString(model.caption()));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void HoverButtonWidget::paintEvent(QPaintEvent*) {
    dialog_.OnControlColour();  // a repainting control asks the dialog for its colours
    QPainter p(this);
    QtCanvas canvas(p);
    model_.Draw(canvas, {0, 0, width(), height()}, isDown());
}

void HoverButtonWidget::enterEvent(QEnterEvent* e) {
    // The model answers whether its look changed, so a repaint is requested just then and not for
    // every move over the button.
    if (model_.OnMouseMove()) update();
    QAbstractButton::enterEvent(e);
}

void HoverButtonWidget::leaveEvent(QEvent* e) {
    if (model_.OnMouseLeave()) update();
    QAbstractButton::leaveEvent(e);
}

void HoverButtonWidget::mouseMoveEvent(QMouseEvent* e) {
    if (model_.OnMouseMove()) update();
    // The base class follows the pointer during a press and keeps isDown current, which paintEvent
    // hands to the model.
    QAbstractButton::mouseMoveEvent(e);
}

ManualDialogView::ManualDialogView(CManualNormalizationDlg& model, QWidget* owner)
    : QDialog(owner), model_(model) {
    // The dialog's template has no caption; the window says what it is for, as the menu does.
    setWindowTitle("수동 정규화");
    setFixedSize(CManualNormalizationDlg::kWindowWidth, CManualNormalizationDlg::kWindowHeight);
    setMouseTracking(true);
    surface_ = QImage(width(), height(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the surface gets the dialog's face colour before
    // anything is drawn or shown.
    surface_.fill(ToQColor(CManualNormalizationDlg::kDialogFace));

    for (auto& b : model_.Buttons()) {
        CHoverButton& button = model_.Button(b.id());
        auto* w = new HoverButtonWidget(button, model_, this);
        const int id = b.id();
        // The model handles the command and draws first, and the surface painter is closed before
        // AfterEvent, which may repaint or end the dialog.
        connect(w, &QAbstractButton::clicked, this, [this, id] {
            WithSurface([&](Canvas& c) { model_.OnCommand(id, c); });
            AfterEvent();
        });
        buttons_[id] = w;
    }
    sizeBox_ = new QComboBox(this);
    sizeBox_->setEditable(true);  // a drop-down box with an edit field; typing selects nothing
    sizeBox_->setInsertPolicy(QComboBox::NoInsert);
    // The filter goes on the inner line edit, which receives the typed keys, and belongs to the
    // box, which deletes it.
    sizeBox_->lineEdit()->installEventFilter(new EnterEater(sizeBox_));
    const auto* tpl = resources::FindDialogTemplate(resources::kManualDialogId);
    const std::string items(tpl->Find(CManualNormalizationDlg::kBrushSizeBox)->caption);
    // The template caption holds the choices separated by bars: "a|b|c" would give three items
    // with indices 0, 1 and 2. The index is what the model receives, so the order matters.
    for (const QString& item : QString::fromStdString(items).split('|'))
        sizeBox_->addItem(item);
    // Qt sends activated for a user's choice and not for setCurrentIndex, so the selection made in
    // Start does not come back to the model as an event.
    connect(sizeBox_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        model_.OnBrushSizeSelected(index);
        AfterEvent();
    });
    timer_.setInterval(CManualNormalizationDlg::kTimerPeriodMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

HoverButtonWidget* ManualDialogView::button(int id) {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// Lends the model a canvas on the backing image for one call. The painter ends on return, so calls
// must not be nested: an image takes one active painter at a time.
template <typename F>
void ManualDialogView::WithSurface(F&& draw) {
    QPainter p(&surface_);
    QtCanvas canvas(p);
    draw(canvas);
}

// The model initialises first, since the brush size and the layout are read from it. Resetting the
// synced layout to -1 makes AfterEvent place the widgets anew, even when the view is started
// again.
void ManualDialogView::Start() {
    WithSurface([&](Canvas& c) { model_.OnInitDialog(c); });
    sizeBox_->setCurrentIndex(model_.BrushSizeSelection());
    syncedLayout_ = -1;
    AfterEvent();
}

DialogResult ManualDialogView::Run() {
    Start();
    // The model may already have ended during Start. AfterEvent does not close a dialog that is
    // not visible yet, so entering exec then would leave it open with a finished model.
    if (!model_.Ended()) exec();
    return model_.Result();
}

// Draws nothing when the model's timer is off, even if called directly. A tick only redraws the
// surface; widgets, cursor and timer are left alone.
void ManualDialogView::Tick() {
    if (!model_.TimerRunning()) return;
    WithSurface([&](Canvas& c) { model_.OnTimer(CManualNormalizationDlg::kTimerId, c); });
    update();
}

// The model's layout generation tells whether positions or visibility changed. Comparing it first
// keeps the frequent mouse moves from setting every widget's geometry again.
void ManualDialogView::SyncWidgets() {
    if (syncedLayout_ == model_.LayoutGeneration()) return;
    syncedLayout_ = model_.LayoutGeneration();
    for (auto& [id, w] : buttons_) {
        const Rect r = model_.ControlRect(id);
        w->setGeometry(r.left, r.top, r.Width(), r.Height());
        w->setVisible(model_.IsVisible(id));
    }
    // The template's height includes the drop-down list; the box itself is one line high.
    const Rect r = model_.ControlRect(CManualNormalizationDlg::kBrushSizeBox);
    sizeBox_->setGeometry(r.left, r.top, r.Width(), 26);
    sizeBox_->setVisible(model_.IsVisible(CManualNormalizationDlg::kBrushSizeBox));
}

// Runs after each forwarded event except timer ticks, to bring the view in line with the model.
// The timer is started only if idle: starting it again would restart its period, and steady mouse
// moves could then hold off the redraw for as long as they last.
void ManualDialogView::AfterEvent() {
    SyncWidgets();
    if (model_.TimerRunning() && !timer_.isActive()) timer_.start();
    if (!model_.TimerRunning()) timer_.stop();
    const int cursor = model_.CursorFor();
    if (cursor == CManualNormalizationDlg::kDefaultCursor)
        unsetCursor();
    else
        setCursor(CursorFromResource(cursor));
    update();
    // Closes through done, not reject, so a dialog the model ended itself does not call OnClose.
    // Before exec shows the window this is skipped, and Run checks Ended instead.
    if (model_.Ended() && isVisible())
        done(model_.Result() == DialogResult::kOk ? QDialog::Accepted : QDialog::Rejected);
}

// Packs the state into one bit mask: a left drag with Shift held gives kKeyLeft | kKeyShift. In a
// release event Qt no longer lists the released button, so OnLButtonUp gets no kKeyLeft from that
// release.
unsigned ManualDialogView::KeysOf(const QMouseEvent* e) {
    unsigned keys = 0;
    if (e->buttons() & Qt::LeftButton) keys |= kKeyLeft;
    if (e->buttons() & Qt::RightButton) keys |= kKeyRight;
    if (e->buttons() & Qt::MiddleButton) keys |= kKeyMiddle;
    if (e->modifiers() & Qt::ShiftModifier) keys |= kKeyShift;
    if (e->modifiers() & Qt::ControlModifier) keys |= kKeyControl;
    return keys;
}

// Only copies the backing image; the model draws during events, not here. The buttons and the size
// box are child widgets and paint themselves on top.
void ManualDialogView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
}

void ManualDialogView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const Point at{e->position().toPoint().x(), e->position().toPoint().y()};
    WithSurface([&](Canvas& c) { model_.OnLButtonDown(at, KeysOf(e), c); });
    AfterEvent();
}

// Moves are forwarded with or without a button held, as the constructor turned tracking on; the
// key mask tells the model which case it is.
void ManualDialogView::mouseMoveEvent(QMouseEvent* e) {
    const Point at{e->position().toPoint().x(), e->position().toPoint().y()};
    WithSurface([&](Canvas& c) { model_.OnMouseMove(at, KeysOf(e), c); });
    AfterEvent();
}

void ManualDialogView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const Point at{e->position().toPoint().x(), e->position().toPoint().y()};
    WithSurface([&](Canvas& c) { model_.OnLButtonUp(at, KeysOf(e), c); });
    AfterEvent();
}

void ManualDialogView::keyPressEvent(QKeyEvent* e) {
    // The dialog has no keys of its own; Enter must not end it, Escape closes it as the close box.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    // The base class turns Escape into reject, which is where the model learns of the close.
    QDialog::keyPressEvent(e);
}

// Escape and the close box both arrive here. The model is told before the dialog closes, so Run
// reads its result after OnClose has acted.
void ManualDialogView::reject() {
    model_.OnClose();
    timer_.stop();
    QDialog::reject();
}

}  // namespace kestrova::qt
