// The Qt view of the manual normalization dialog: a 680 x 600 dialog whose surface is a backing
// image the model draws on (it keeps what was drawn, as a window does), six self-drawn hover
// buttons and the brush size box as real widgets, and the 200 ms redraw timer. Every event goes to
// the model; the view then syncs its widgets, cursor and timer with the model's state.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <map>

#include "dialogs/ManualNormalizationDialog.h"

namespace kestrova::qt {

// A push button painted by its hover-button model.
class HoverButtonWidget final : public QAbstractButton {
  public:
    HoverButtonWidget(CHoverButton& model, CManualNormalizationDlg& dialog, QWidget* parent);
    CHoverButton& model() { return model_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

  private:
    CHoverButton& model_;
    CManualNormalizationDlg& dialog_;
};

class ManualDialogView final : public QDialog {
  public:
    ManualDialogView(CManualNormalizationDlg& model, QWidget* owner);
    // One modal run; answers the model's result.
    DialogResult Run();
    // Starts the run without entering a nested event loop (tests, screenshots).
    void Start();

    CManualNormalizationDlg& model() { return model_; }
    const QImage& surface() const { return surface_; }
    HoverButtonWidget* button(int id);
    QComboBox* brushSizeBox() { return sizeBox_; }
    // Draws what one tick of the redraw timer draws.
    void Tick();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;

  private:
    template <typename F>
    void WithSurface(F&& draw);
    void AfterEvent();
    void SyncWidgets();
    static unsigned KeysOf(const QMouseEvent* e);

    CManualNormalizationDlg& model_;
    QImage surface_;
    std::map<int, HoverButtonWidget*> buttons_;
    QComboBox* sizeBox_ = nullptr;
    QTimer timer_;
    int syncedLayout_ = -1;
};

// The Qt cursor of a cursor resource (208 to 211).
QCursor CursorFromResource(int id);

}  // namespace kestrova::qt
