/*
 * Builds the property page and the About box as Qt dialogs from dialog templates, with the
 * contents and the decisions left to their models. On the property page each edit goes to the
 * model at once through Edited, and Apply then asks the model to accept the edits or to name the
 * field at fault. The maps widgets_ and colours_, keyed by control id, link a template control to
 * its widget and its current colour number. Run shows a dialog modally and turns Qt's result into
 * a DialogResult.
 */
#include "hosts/qt/DialogViews.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "control/Dispatch.h"

#include "hosts/qt/QtCanvas.h"
#include "hosts/qt/QtMessages.h"
#include "resources/ui/UiResources.h"

namespace kestrova::qt {

namespace {

// Template coordinates are dialog units, whose pixel size depends on the template's font. SizeOf
// uses the same base units, so the controls and their page scale together.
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

// A string_view need not end in a null character, so the length is passed along.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

PropertyPageView::PropertyPageView(CActiveKestrovaPropPage& model, QWidget* owner)
    : QDialog(owner), model_(model) {
    setWindowTitle(Q(resources::LoadString(resources::kIdsControlType)) + " 속성");
    const auto& tpl = *resources::FindDialogTemplate(resources::kPropPageDialogId);
    auto* page = new QWidget;
    page->setFont(TemplateFont(tpl));
    // Must come before the FieldText calls below, since the field widths and the widgets' first
    // contents are taken from the opened model.
    model_.Open();

    // Text fields share one right edge, far enough for the longest value the page opens with
    // (a URL or a path is longer than the template's 100 units allow).
    const QFontMetrics metrics(page->font());
    // The shared width is at least 40 average characters and at most 600 pixels. With an average
    // of 7 the floor is 280; a text 500 pixels wide raises it to 516, and one of 700 would give
    // 716 and is cut to 600.
    int textWidth = metrics.averageCharWidth() * 40;
    for (const auto& f : CActiveKestrovaPropPage::kFields)
        if (f.type == CActiveKestrovaPropPage::FieldType::kText)
            textWidth =
                std::max(textWidth, metrics.horizontalAdvance(Q(model_.FieldText(f.id))) + 16);
    textWidth = std::min(textWidth, 600);

    QSize size = SizeOf(tpl);
    // The space the template leaves right of its rightmost control, kept so that widened fields
    // get the same gap. QRect::right() is the last pixel inside, hence the + 1: a page 300 wide
    // whose controls end at 290 has a margin of 10.
    const int margin = size.width() - [&] {
        int right = 0;
        for (const auto& c : tpl.controls)
            right = std::max(right, PixelsOf(tpl, c).right() + 1);
        return right;
    }();
    for (const auto& c : tpl.controls) {
        QRect r = PixelsOf(tpl, c);
        if (c.kind == resources::ControlKind::kStatic) {
            auto* label = new QLabel(Q(c.caption), page);
            label->setGeometry(r);
            continue;
        }
        const int id = c.id;
        // Ties the template control to a property through its id. A control with no entry in
        // kFields gets no widget.
        const auto* f = std::find_if(CActiveKestrovaPropPage::kFields.begin(),
                                     CActiveKestrovaPropPage::kFields.end(),
                                     [id](const auto& field) { return field.id == id; });
        if (f == CActiveKestrovaPropPage::kFields.end()) continue;
        const DispatchMember* member = FindMember(f->property);
        const std::string text = model_.FieldText(id);
        QWidget* widget = nullptr;
        // The check box is chosen by the property's type in the dispatch table, not by the field's
        // type. A property that FindMember does not know falls through to the branches below.
        if (member && member->type == VarType::kBool) {
            auto* box = new QCheckBox(page);
            // Any number other than 0 ticks the box, -1 included. Text that is not a number leaves
            // it clear.
            box->setChecked(CActiveKestrovaPropPage::ParseNumber(text, f->type).value_or(0) != 0);
            // Connected after setChecked, so that the initial state does not count as an edit.
            // Edited also uses applyButton_, which is not set until later in this constructor.
            connect(box, &QCheckBox::toggled, this,
                    [this, id](bool on) { Edited(id, on ? "1" : "0"); });
            widget = box;
        } else if (f->type == CActiveKestrovaPropPage::FieldType::kColour) {
            auto* button = new QPushButton(page);
            // Entered early because ShowColour finds the button through widgets_. Without this it
            // would record the number but leave the button blank.
            widgets_[id] = button;
            ShowColour(id,
                       uint32_t(CActiveKestrovaPropPage::ParseNumber(text, f->type).value_or(0)));
            connect(button, &QPushButton::clicked, this, [this, id] { PickColour(id); });
            // Leaves room for a full "#000000" plus 48 pixels, of which the swatch takes 24.
            r.setWidth(std::max(r.width(), metrics.horizontalAdvance("#000000") + 48));
            widget = button;
        } else {
            auto* edit = new QLineEdit(page);
            if (c.kind == resources::ControlKind::kPasswordEdit)
                edit->setEchoMode(QLineEdit::Password);
            edit->setText(Q(text));
            // setText leaves the cursor at the end, which would scroll a long path to its tail.
            // This shows its beginning.
            edit->setCursorPosition(0);
            // textEdited fires for the user's changes only, whereas textChanged would also report
            // text set by the program.
            connect(edit, &QLineEdit::textEdited, this,
                    [this, id](const QString& t) { Edited(id, t.toStdString()); });
            if (f->type == CActiveKestrovaPropPage::FieldType::kText)
                r.setWidth(std::max(r.width(), textWidth));
            widget = edit;
        }
        widget->setGeometry(r);
        widgets_[id] = widget;
        // The page grows with its widest field. One at x 100 that is 400 wide ends at 500, so with
        // a margin of 10 the page is at least 510 wide.
        size.setWidth(std::max(size.width(), r.right() + 1 + margin));
    }
    page->setFixedSize(size);

    auto* tabs = new QTabWidget;
    // The page speaks Korean like the control's other dialogs; the field labels stay the
    // property names a script uses.
    tabs->addTab(page, "일반");
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                     QDialogButtonBox::Apply);
    box->button(QDialogButtonBox::Ok)->setText("확인");
    box->button(QDialogButtonBox::Cancel)->setText("취소");
    applyButton_ = box->button(QDialogButtonBox::Apply);
    applyButton_->setText("적용");
    connect(applyButton_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(box, &QDialogButtonBox::accepted, this, [this] {
        // OK applies first and closes the page only when the model accepts. After a refusal the
        // page stays open with the edits still in it.
        if (Apply()) accept();
    });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(box);
    // Nothing has been edited yet. Edited turns the button on and a successful Apply turns it off
    // again.
    applyButton_->setEnabled(false);
}

// Gives null for an unknown id and also for an id whose widget is of another kind, such as a check
// box. The next two lookups work the same way.
QLineEdit* PropertyPageView::field(int id) const {
    const auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : qobject_cast<QLineEdit*>(it->second);
}

QCheckBox* PropertyPageView::checkBox(int id) const {
    const auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : qobject_cast<QCheckBox*>(it->second);
}

QPushButton* PropertyPageView::colourButton(int id) const {
    const auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : qobject_cast<QPushButton*>(it->second);
}

// Returns 0 for an id without a colour, which is also the number for black, so the result alone
// does not tell the two apart.
uint32_t PropertyPageView::colourValue(int id) const {
    const auto it = colours_.find(id);
    return it == colours_.end() ? 0 : it->second;
}

// Every kind of widget reports here, with its value as text: "1" or "0" from a check box, a
// decimal number from a colour button. Apply is enabled even if the new text equals the old.
void PropertyPageView::Edited(int id, const std::string& text) {
    model_.EditField(id, text);
    applyButton_->setEnabled(true);
}

// Updates the record and the button but does not tell the model, so the constructor can use it for
// the initial colours without marking the page as edited.
void PropertyPageView::ShowColour(int id, uint32_t oleColour) {
    colours_[id] = oleColour;
    QPushButton* button = colourButton(id);
    if (!button) return;
    QPixmap swatch(24, 12);
    // A system colour (0x80 in the high byte) names a colour of the desktop's scheme, which the
    // page cannot show: its number stands instead, on a neutral swatch.
    const bool system = (oleColour & 0xFF000000u) != 0;
    // Red is in the lowest byte, the reverse of the usual hex notation: 0x00FF8000 has red 0x00,
    // green 0x80 and blue 0xFF, and is shown as #0080FF.
    const QColor colour = system ? QColor(Qt::lightGray)
                                 : QColor(int(oleColour & 0xFF), int((oleColour >> 8) & 0xFF),
                                          int((oleColour >> 16) & 0xFF));
    swatch.fill(colour);
    button->setIcon(QIcon(swatch));
    // A system colour such as 0x80000005 appears as the decimal 2147483653.
    button->setText(system ? QString::number(oleColour) : colour.name().toUpper());
}

void PropertyPageView::PickColour(int id) {
    const uint32_t current = colourValue(id);
    QColorDialog dialog(
        QColor(int(current & 0xFF), int((current >> 8) & 0xFF), int((current >> 16) & 0xFF)), this);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    dialog.setWindowTitle(windowTitle());
    // Cancelling leaves the colour, the button and the model as they were.
    if (dialog.exec() != QDialog::Accepted) return;
    const QColor c = dialog.selectedColor();
    // Packs the colour with red lowest: red 255, green 128 and blue 0 give 255 + 32768 = 33023.
    // The high byte stays 0, so a picked colour is never taken for a system colour.
    const uint32_t ole = uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
    ShowColour(id, ole);
    // Needed besides ShowColour, because only Edited passes the new number to the model and
    // enables Apply.
    Edited(id, std::to_string(ole));
}

// Returns true only when the model took the edits, and the OK button relies on this to decide
// whether to close.
bool PropertyPageView::Apply() {
    const auto outcome = model_.Apply();
    if (!outcome.applied) {
        ShowMessage(this, QString::fromStdString(outcome.message), windowTitle());
        // The model may name a field that has no widget here, in which case the focus stays where
        // it is. In a line edit the text is selected too, so typing replaces the refused value.
        if (QWidget* w =
                widgets_.count(outcome.focusField) ? widgets_.at(outcome.focusField) : nullptr) {
            w->setFocus();
            if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
        }
        return false;
    }
    applyButton_->setEnabled(false);
    return true;
}

DialogResult PropertyPageView::Run() {
    // Cancel gives kCancel even when Apply has succeeded earlier in the same session.
    return exec() == QDialog::Accepted ? DialogResult::kOk : DialogResult::kCancel;
}

AboutView::AboutView(CAboutDialogModel& model, QWidget* owner) : QDialog(owner), model_(model) {
    const auto& tpl = *resources::FindDialogTemplate(resources::kAboutDialogId);
    setWindowTitle(QString::fromStdString(model.Caption()));
    // Below the control's line (its interface version, 1.0) the program's own version, which
    // every other place gives: one line more than the template holds.
    const int lineHeight = QFontMetrics(TemplateFont(tpl)).height();
    // The extra line is added at the bottom. The button moves down by the same amount, which frees
    // the space the version label needs.
    setFixedSize(SizeOf(tpl) + QSize(0, lineHeight));
    setFont(TemplateFont(tpl));
    for (const auto& c : tpl.controls) {
        const QRect r = PixelsOf(tpl, c);
        switch (c.kind) {
            case resources::ControlKind::kIcon: {
                const auto& pic = resources::FindBitmap(resources::kToolboxBitmapId);
                // This QImage reads the bitmap's bytes in place, four per pixel, without copying
                // them. scaled() then makes an image with its own data for the label.
                const QImage img(pic.rgba.data(), pic.width, pic.height, pic.width * 4,
                                 QImage::Format_RGBA8888);
                auto* icon = new QLabel(this);
                icon->setPixmap(QPixmap::fromImage(img.scaled(32, 30)));
                icon->setGeometry(r.x(), r.y(), 32, 32);
                break;
            }
            case resources::ControlKind::kDefaultPushButton: {
                auto* ok = new QPushButton(QString::fromStdString(model.OkButtonText()), this);
                ok->setGeometry(r.translated(0, lineHeight));
                ok->setDefault(true);
                // The model hears of the click before accept() ends the dialog.
                connect(ok, &QPushButton::clicked, this, [this] {
                    model_.OnOk();
                    accept();
                });
                break;
            }
            // Any control that is neither an icon nor the default button becomes the model's text
            // with the version line below it. The labels are made 40 pixels wider than the
            // template's control.
            default: {
                auto* label = new QLabel(QString::fromStdString(model.Text()), this);
                label->setGeometry(r.x(), r.y(), r.width() + 40, r.height() + 4);
                auto* version = new QLabel(QString("Kestrova ") + KESTROVA_VERSION, this);
                // The name lets findChild pick this label out from the others.
                version->setObjectName("programVersion");
                version->setGeometry(r.x(), r.y() + lineHeight + 2, r.width() + 40, r.height() + 4);
                break;
            }
        }
    }
}

DialogResult AboutView::Run() {
    const int r = exec();
    // Runs however the box was closed, so Escape or the window's close button also reaches the
    // model. After a click on OK this is the second call, which OnOk has to tolerate.
    model_.OnOk();
    return r == QDialog::Accepted ? DialogResult::kOk : DialogResult::kCancel;
}

}  // namespace kestrova::qt
