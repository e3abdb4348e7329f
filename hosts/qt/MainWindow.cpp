#include "hosts/qt/MainWindow.h"

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include "engine/Engine.h"
#include "hosts/qt/StatusText.h"
#include "resources/ui/UiResources.h"

namespace kestrova::qt {

namespace {
constexpr int kVerbProperties = -7;  // the control's standard properties verb
}  // namespace

MainWindow::MainWindow(CActiveKestrovaCtrl& control) {
    widget_ = new ControlWidget(control, this);
    Build();
}

MainWindow::MainWindow(HostedControl& hosted) {
    widget_ = new ControlWidget(hosted, this);
    Build();
}

void MainWindow::Build() {
    setWindowTitle("Kestrova");
    widget_->setFixedSize(widget_->sizeHint());
    setCentralWidget(widget_);
    HostedControl& control = widget_->hosted();

    QMenu* photo = menuBar()->addMenu("사진");
    for (const auto& item : resources::MenuFirstPopup(resources::kContextMenuId)) {
        const int id = item.commandId;
        photo->addAction(QString::fromUtf8(item.text.data(), qsizetype(item.text.size())), this,
                         [this, id] {
                             widget_->hosted().MenuCommand(id);
                             ShowStatus();
                         });
    }
    photo->addSeparator();
    photo->addAction("저장 (ImageSaveURL)", this, [this] {
        widget_->hosted().Call("ImageSaveURL");
        ShowStatus();
    });
    photo->addAction("판정 (Determination)", this, [this] {
        widget_->hosted().Call("Determination");
        ShowStatus();
    });
    photo->addSeparator();
    photo->addAction("끝내기", this, &QWidget::close);

    QMenu* control_menu = menuBar()->addMenu("컨트롤");
    control_menu->addAction("속성...", this, [this] {
        widget_->hosted().DoVerb(kVerbProperties);
        widget_->update();
        ShowStatus();
    });
    control_menu->addAction("ActiveKestrova 정보...", this,
                            [this] { widget_->hosted().Call("AboutBox"); });

    status_ = new QLabel(this);
    statusBar()->addWidget(status_);
    dblClickCookie_ =
        control.ConnectDblClick([this] { QTimer::singleShot(0, this, [this] { ShowStatus(); }); });
    ShowStatus();
}

MainWindow::~MainWindow() {
    // The control may outlive its window.
    widget_->hosted().DisconnectDblClick(dblClickCookie_);
}

void MainWindow::ShowStatus() {
    HostedControl& c = widget_->hosted();
    ControlStatus status{.detectionCode = c.Number("DetectionResultCode"),
                         .determinationCode = c.Number("DeterminationResultCode"),
                         .score = c.Number("DeterminationResultScore"),
                         .verificationCode = c.Number("VerificationResultCode")};
    // What is shown is known only of a linked control; through the module the codes tell.
    if (const CActiveKestrovaCtrl* linked = widget_->linkedControl()) {
        status.displayState = linked->m_displayState;
        if (linked->m_displayState == kDisplayAutomatic) {
            status.precisePupils = LastFacialImageRun().precisePupils;
            status.turn = LastFacialImageRun().turn;
        }
    }
    status_->setText(StatusText(status));
}

QString MainWindow::statusText() const {
    return status_->text();
}

}  // namespace kestrova::qt
