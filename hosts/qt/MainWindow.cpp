/*
 * Puts one hosted control in the middle of a window and turns menu choices into calls on it. Both
 * constructors wrap their control in a ControlWidget and then run Build, so a linked control and a
 * module control share the same menus and handlers. Commands go out by menu id, method name or
 * verb, and what they return is ignored. Results are read back from the control by ShowStatus,
 * which the photo commands, the property page and the control's DblClick event trigger. The
 * explanation works on the facial store instead, so it needs a linked control.
 */
#include "hosts/qt/MainWindow.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>

#include "dialogs/CheckRegions.h"
#include "engine/Engine.h"
#include "engine/SuitabilityMeasures.h"
#include "hosts/qt/QtMessages.h"
#include "hosts/qt/StatusText.h"
#include "resources/ui/UiResources.h"

namespace kestrova::qt {

namespace {
constexpr int kVerbProperties = -7;  // the control's standard properties verb
}  // namespace

// The widget must exist before Build, which takes the hosted control and the size hint from it. As
// a child of the window it is deleted with it.
MainWindow::MainWindow(CActiveKestrovaCtrl& control) {
    widget_ = new ControlWidget(control, this);
    Build();
}

MainWindow::MainWindow(HostedControl& hosted) {
    widget_ = new ControlWidget(hosted, this);
    Build();
}

// Runs once, from a constructor. The status label is created before the DblClick handler is
// connected and before the first ShowStatus, because ShowStatus writes into it.
void MainWindow::Build() {
    setWindowTitle("Kestrova");
    // Opens at the widget's size hint and may be made larger (or as small as 240 x 320).
    widget_->setMinimumSize(widget_->minimumSizeHint());
    setCentralWidget(widget_);
    HostedControl& control = widget_->hosted();

    QMenu* photo = menuBar()->addMenu("사진");
    // Keyboard shortcuts of the commands, by menu command id.
    auto shortcutOf = [](int id) -> QKeySequence {
        switch (id) {
            case resources::kCmdLoad:
                return QKeySequence(Qt::CTRL | Qt::Key_O);
            case resources::kCmdNormalize:
                return QKeySequence(Qt::CTRL | Qt::Key_N);
            case resources::kCmdLoadAndNormalize:
                return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
            case resources::kCmdManualNormalize:
                return QKeySequence(Qt::CTRL | Qt::Key_M);
            case resources::kCmdRotationCheck:
                return QKeySequence(Qt::CTRL | Qt::Key_R);
            default:
                return {};
        }
    };
    // The menu takes its texts, ids and order from the first popup of the control's own context
    // menu resource, so both menus offer the same commands. The id is captured by value because
    // item ends with each pass of the loop, while the action lives on.
    for (const auto& item : resources::MenuFirstPopup(resources::kContextMenuId)) {
        const int id = item.commandId;
        QAction* action = photo->addAction(
            QString::fromUtf8(item.text.data(), qsizetype(item.text.size())), this, [this, id] {
                widget_->hosted().MenuCommand(id);
                ShowStatus();
            });
        // For an id without a shortcut the key sequence is empty, which leaves the action
        // reachable by menu only.
        action->setShortcut(shortcutOf(id));
    }
    photo->addSeparator();
    photo
        ->addAction("저장 (ImageSaveURL)", this,
                    [this] {
                        widget_->hosted().Call("ImageSaveURL");
                        ShowStatus();
                    })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    photo
        ->addAction("판정 (Determination)", this,
                    [this] {
                        widget_->hosted().Call("Determination");
                        ShowStatus();
                    })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    // Why the photo was judged so: only a linked control lets the window see its facial store.
    QAction* explain = photo->addAction("판정 설명...", this, [this] { ShowExplanation(); });
    explain->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    explain->setEnabled(widget_->linkedControl() != nullptr);
    photo->addSeparator();
    photo->addAction("끝내기", this, &QWidget::close)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* control_menu = menuBar()->addMenu("컨트롤");
    control_menu
        ->addAction("속성...", this,
                    [this] {
                        widget_->hosted().DoVerb(kVerbProperties);
                        // The property page may have changed what the control draws, so it is
                        // repainted as well as its status being read again.
                        widget_->update();
                        ShowStatus();
                    })
        ->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    control_menu
        ->addAction("ActiveKestrova 정보...", this, [this] { widget_->hosted().Call("AboutBox"); })
        ->setShortcut(QKeySequence(Qt::Key_F1));

    status_ = new QLabel(this);
    statusBar()->addWidget(status_);
    // The zero timer postpones the reading until control returns to the event loop, when the
    // double-click call has unwound. With this as its context, the timer does nothing if the
    // window is destroyed first. The cookie is kept for the destructor.
    dblClickCookie_ =
        control.ConnectDblClick([this] { QTimer::singleShot(0, this, [this] { ShowStatus(); }); });
    ShowStatus();
}

// The handler captures this, so it must be disconnected here. The body runs before the base class
// deletes the child widgets, so widget_ can still be used.
MainWindow::~MainWindow() {
    // The control may outlive its window.
    widget_->hosted().DisconnectDblClick(dblClickCookie_);
}

// Reads the codes afresh by name on each call and keeps no copy, so it can be called at any time
// after Build has made the label.
void MainWindow::ShowStatus() {
    HostedControl& c = widget_->hosted();
    ControlStatus status{.detectionCode = c.Number("DetectionResultCode"),
                         .determinationCode = c.Number("DeterminationResultCode"),
                         .score = c.Number("DeterminationResultScore"),
                         .verificationCode = c.Number("VerificationResultCode")};
    // What is shown is known only of a linked control; through the module the codes tell.
    if (const CActiveKestrovaCtrl* linked = widget_->linkedControl()) {
        status.displayState = linked->m_displayState;
        // The pupil and turn details come from the last facial image run, not from this control's
        // properties, so they are taken over just for the automatic display. Otherwise the status
        // keeps its defaults for them.
        if (linked->m_displayState == kDisplayAutomatic) {
            status.precisePupils = LastFacialImageRun().precisePupils;
            status.turn = LastFacialImageRun().turn;
        }
    }
    status_->setText(StatusText(status));
}

QDialog* MainWindow::ShowExplanation() {
    CActiveKestrovaCtrl* control = widget_->linkedControl();
    const FacialStore* store = control ? control->SelectedStore(control->m_imageMode) : nullptr;
    // One test covers a module control, a missing store and a facial image that was not judged.
    // The sizes must agree because the measuring and drawing calls below get a bare pointer
    // without a length.
    if (!store || store->assessedFrom.size() != store->cells.size()) {
        ShowMessage(
            this,
            "판정된 얼굴이미지가 없습니다. 사진을 불러와 정규화하고 판정하여 주시기 바랍니다.",
            "Kestrova");
        return nullptr;
    }
    SuitabilityMeasures measures;
    MeasureSuitability(store->assessedFrom.data(), measures);
    const CheckPicture picture = DrawCheckRegions(store->assessedFrom.data(), measures, 3);
    // The image borrows the bytes of picture. The row length is given because QImage otherwise
    // expects rows padded to four bytes: a picture 101 pixels wide has rows of 303 bytes, not 304.
    const QImage image(picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                       QImage::Format_RGB888);
    // At most one explanation exists. Closing the dialog merely hides it, so the pointer stays
    // valid until this delete; on the first call it is null, which delete accepts.
    delete explanation_;
    explanation_ = new QDialog(this);
    explanation_->setWindowTitle("판정 설명");
    auto* layout = new QHBoxLayout(explanation_);
    auto* pictureLabel = new QLabel(explanation_);
    pictureLabel->setObjectName("checkRegions");
    // The copy owns its pixels, so nothing shown depends on picture, which goes out of scope at
    // return.
    pictureLabel->setPixmap(QPixmap::fromImage(image.copy()));
    layout->addWidget(pictureLabel);
    QStringList lines;
    for (const std::string& line : DescribeChecks(measures))
        lines << QString::fromStdString(line);
    lines << QString()
          << "초록: 통과, 빨강: 실패, 노란 점선: 프레임의 한계 (green: passed, red: "
             "failed, dashed yellow: the framing limits)";
    auto* text = new QLabel(lines.join('\n'), explanation_);
    text->setObjectName("checkLines");
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(text);
    // show returns at once, unlike exec, so the caller gets the dialog while it is open. The
    // dialog belongs to the window.
    explanation_->show();
    return explanation_;
}

QString MainWindow::statusText() const {
    return status_->text();
}

}  // namespace kestrova::qt
