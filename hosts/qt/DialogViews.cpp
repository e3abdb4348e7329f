#include "hosts/qt/DialogViews.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "hosts/qt/QtCanvas.h"
#include "hosts/qt/QtMessages.h"
#include "resources/ui/UiResources.h"

namespace kestrova::qt {

namespace {

QRect PixelsOf(const resources::DialogTemplate& t, const resources::DialogControl& c) {
    const auto units = resources::PlatformBaseUnits(t.fontFace, t.fontPoints);
    const auto r = resources::ControlRectPixels(units, c);
    return {r.left, r.top, r.width, r.height};
}

QSize SizeOf(const resources::DialogTemplate& t) {
    const auto units = resources::PlatformBaseUnits(t.fontFace, t.fontPoints);
    const auto r = resources::DialogUnitsToPixels(units, 0, 0, t.cx, t.cy);
    return {r.width, r.height};
}

QFont TemplateFont(const resources::DialogTemplate& t) {
    return FontFor(FontSpec{std::string(t.fontFace), 13, 0, 400});
}

QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

PropertyPageView::PropertyPageView(CActiveKestrovaPropPage& model, QWidget* owner)
    : QDialog(owner), model_(model) {
    setWindowTitle(Q(resources::LoadString(resources::kIdsControlType)) + " 속성");
    const auto& tpl = *resources::FindDialogTemplate(resources::kPropPageDialogId);
    auto* page = new QWidget;
    page->setFixedSize(SizeOf(tpl));
    page->setFont(TemplateFont(tpl));
    for (const auto& c : tpl.controls) {
        if (c.kind == resources::ControlKind::kStatic) {
            auto* label = new QLabel(Q(c.caption), page);
            label->setGeometry(PixelsOf(tpl, c));
            continue;
        }
        auto* edit = new QLineEdit(page);
        edit->setGeometry(PixelsOf(tpl, c));
        if (c.kind == resources::ControlKind::kPasswordEdit) edit->setEchoMode(QLineEdit::Password);
        const int id = c.id;
        connect(edit, &QLineEdit::textEdited, this, [this, id](const QString& text) {
            model_.EditField(id, text.toStdString());
            applyButton_->setEnabled(true);
        });
        fields_[id] = edit;
    }
    auto* tabs = new QTabWidget;
    tabs->addTab(page, Q(CActiveKestrovaPropPage::Title()));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                     QDialogButtonBox::Apply);
    applyButton_ = box->button(QDialogButtonBox::Apply);
    connect(applyButton_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(box, &QDialogButtonBox::accepted, this, [this] {
        if (Apply()) accept();
    });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(box);

    model_.Open();
    for (auto& [id, edit] : fields_)
        edit->setText(QString::fromStdString(model_.FieldText(id)));
    applyButton_->setEnabled(false);
}

bool PropertyPageView::Apply() {
    const auto outcome = model_.Apply();
    if (!outcome.applied) {
        ShowMessage(this, QString::fromStdString(outcome.message), windowTitle());
        QLineEdit* f = fields_.at(outcome.focusField);
        f->setFocus();
        f->selectAll();
        return false;
    }
    applyButton_->setEnabled(false);
    return true;
}

DialogResult PropertyPageView::Run() {
    return exec() == QDialog::Accepted ? DialogResult::kOk : DialogResult::kCancel;
}

AboutView::AboutView(CAboutDialogModel& model, QWidget* owner) : QDialog(owner), model_(model) {
    const auto& tpl = *resources::FindDialogTemplate(resources::kAboutDialogId);
    setWindowTitle(QString::fromStdString(model.Caption()));
    setFixedSize(SizeOf(tpl));
    setFont(TemplateFont(tpl));
    for (const auto& c : tpl.controls) {
        const QRect r = PixelsOf(tpl, c);
        switch (c.kind) {
            case resources::ControlKind::kIcon: {
                const auto& pic = resources::FindBitmap(resources::kToolboxBitmapId);
                const QImage img(pic.rgba.data(), pic.width, pic.height, pic.width * 4,
                                 QImage::Format_RGBA8888);
                auto* icon = new QLabel(this);
                icon->setPixmap(QPixmap::fromImage(img.scaled(32, 30)));
                icon->setGeometry(r.x(), r.y(), 32, 32);
                break;
            }
            case resources::ControlKind::kDefaultPushButton: {
                auto* ok = new QPushButton(QString::fromStdString(model.OkButtonText()), this);
                ok->setGeometry(r);
                ok->setDefault(true);
                connect(ok, &QPushButton::clicked, this, [this] {
                    model_.OnOk();
                    accept();
                });
                break;
            }
            default: {
                auto* label = new QLabel(QString::fromStdString(model.Text()), this);
                label->setGeometry(r.x(), r.y(), r.width() + 40, r.height() + 4);
                break;
            }
        }
    }
}

DialogResult AboutView::Run() {
    const int r = exec();
    model_.OnOk();
    return r == QDialog::Accepted ? DialogResult::kOk : DialogResult::kCancel;
}

}  // namespace kestrova::qt
