#include "hosts/qt/MainWindow.h"

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include "resources/ui/UiResources.h"

namespace kestrova::qt {

namespace {
constexpr int kVerbProperties = -7;  // the control's standard properties verb
}  // namespace

MainWindow::MainWindow(CActiveKestrovaCtrl& control) {
    setWindowTitle("Kestrova");
    widget_ = new ControlWidget(control, this);
    widget_->setFixedSize(widget_->sizeHint());
    setCentralWidget(widget_);

    QMenu* photo = menuBar()->addMenu("사진");
    for (const auto& item : resources::MenuFirstPopup(resources::kContextMenuId)) {
        const int id = item.commandId;
        photo->addAction(QString::fromUtf8(item.text.data(), qsizetype(item.text.size())), this,
                         [this, id] {
                             widget_->control().OnMenuCommand(id);
                             ShowStatus();
                         });
    }
    photo->addSeparator();
    photo->addAction("저장 (ImageSaveURL)", this, [this] {
        widget_->control().ImageSaveURL();
        ShowStatus();
    });
    photo->addAction("판정 (Determination)", this, [this] {
        widget_->control().Determination();
        ShowStatus();
    });
    photo->addSeparator();
    photo->addAction("끝내기", this, &QWidget::close);

    QMenu* control_menu = menuBar()->addMenu("컨트롤");
    control_menu->addAction("속성...", this, [this] {
        widget_->control().DoVerb(kVerbProperties);
        widget_->update();
        ShowStatus();
    });
    control_menu->addAction("ActiveKestrova 정보...", this,
                            [this] { widget_->control().AboutBox(); });

    status_ = new QLabel(this);
    statusBar()->addWidget(status_);
    control.ConnectDblClick([this] { QTimer::singleShot(0, this, [this] { ShowStatus(); }); });
    ShowStatus();
}

void MainWindow::ShowStatus() {
    const CActiveKestrovaCtrl& c = widget_->control();
    status_->setText(QString("검출 %1 · 판정 %2 (점수 %3) · 검증 %4")
                         .arg(c.m_detectionResultCode)
                         .arg(c.m_determinationResultCode)
                         .arg(c.m_determinationResultScore)
                         .arg(c.m_verificationResultCode));
}

}  // namespace kestrova::qt
