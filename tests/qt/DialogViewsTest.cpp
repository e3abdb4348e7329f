// The property page, the hover buttons and the context menu as real widgets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "dialogs/HoverButton.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "dialogs/PropertyPage.h"
#include "hosts/qt/ControlProperties.h"
#include "hosts/qt/ControlWidget.h"
#include "hosts/qt/DialogViews.h"
#include "hosts/qt/ManualDialogView.h"
#include "hosts/qt/QtMessages.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

using test::App;
using test::Rgb;

// Dialog views are driven with synthetic clicks, keys and events, and the results are read back
// from the control they edit. The property page tests chain a control, a DispatchPropertyAccess, a
// page and a view, so an edit reaches the control when Apply runs. Code that opens a dialog or
// menu blocks until it closes, so the tests queue their reaction before triggering it. The
// recorder keeps message texts and captions in place of message boxes; its hook points to the
// object itself, so the destructor must take it out again.
class MessageRecorder {
  public:
    MessageRecorder() {
        qt::SetMessageHook([this](const QString& t, const QString& c) {
            texts.push_back(t.toStdString());
            captions.push_back(c.toStdString());
        });
    }
    ~MessageRecorder() { qt::SetMessageHook({}); }
    std::vector<std::string> texts, captions;
};

TEST(PropertyPageView, ShowsDefaultsAndInvalidNumberStopsApply) {
    App();
    CActiveKestrovaCtrl control;
    DispatchPropertyAccess access(control);
    CActiveKestrovaPropPage page(access);
    qt::PropertyPageView view(page, nullptr);
    view.show();
    EXPECT_EQ(view.field(214)->text(), "0");
    ASSERT_NE(view.checkBox(215), nullptr) << "SilentMode is a BOOL";
    EXPECT_FALSE(view.checkBox(215)->isChecked());
    ASSERT_NE(view.checkBox(216), nullptr) << "MenuMode is a BOOL";
    EXPECT_TRUE(view.checkBox(216)->isChecked());
    EXPECT_EQ(view.field(218)->text(), "8080");
    ASSERT_NE(view.colourButton(212), nullptr) << "BackColor is a colour";
    // 16777215 is 0xFFFFFF, so white reads the same in either byte order. The test with the colour
    // dialog uses unequal channels to tell the orders apart.
    EXPECT_EQ(view.colourValue(212), 16777215u);
    EXPECT_EQ(view.colourButton(212)->text(), "#FFFFFF");
    EXPECT_EQ(view.field(208)->echoMode(), QLineEdit::Password);

    MessageRecorder messages;
    // The field is emptied first because keyClicks types into the text that is already there;
    // without this, field 214 would keep its "0" beside the typed digits.
    view.field(207)->clear();
    QTest::keyClicks(view.field(207), "kim");
    view.field(214)->clear();
    QTest::keyClicks(view.field(214), "abc");
    // Apply is all or nothing: field 207 holds a valid "kim", yet the bad number in field 214
    // keeps it from being written and leaves the control unmodified. The focus moves to the field
    // to correct.
    EXPECT_FALSE(view.Apply());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "정수를 입력하십시오.");
    EXPECT_EQ(view.focusWidget(), view.field(214));
    EXPECT_EQ(control.m_loginID, "");
    EXPECT_FALSE(control.IsModified());

    // Field 207 is not typed again. The refused Apply left "kim" in the view, so this second one
    // writes both values.
    view.field(214)->clear();
    QTest::keyClicks(view.field(214), "1");
    EXPECT_TRUE(view.Apply());
    EXPECT_EQ(control.m_loginID, "kim");
    EXPECT_EQ(control.m_imageMode, 1);
    EXPECT_TRUE(control.IsModified());
}

TEST(PropertyPageView, CheckBoxesAndColourButtonWriteTheirProperties) {
    App();
    CActiveKestrovaCtrl control;
    DispatchPropertyAccess access(control);
    CActiveKestrovaPropPage page(access);
    qt::PropertyPageView view(page, nullptr);
    view.show();

    view.checkBox(215)->click();  // SilentMode on
    view.checkBox(216)->click();  // MenuMode off
    // The handler is set up before the click because the click does not return until the colour
    // dialog has closed.
    test::WhenModal([](QWidget* w) {
        auto* dialog = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(dialog, nullptr) << "the colour button opens a colour dialog";
        dialog->setCurrentColor(QColor(10, 20, 30));
        dialog->accept();
    });
    view.colourButton(212)->click();
    // Red 10, green 20 and blue 30 are 0A, 14 and 1E in hex. The property stores them with blue
    // highest, as 1E140A, while the button's caption puts red first, as #0A141E.
    EXPECT_EQ(view.colourValue(212), 0x1E140Au) << "OLE_COLOR is 0x00BBGGRR";
    EXPECT_EQ(view.colourButton(212)->text(), "#0A141E");
    EXPECT_FALSE(control.IsModified()) << "nothing is written before Apply";
    EXPECT_TRUE(view.Apply());
    EXPECT_TRUE(control.m_silentMode);
    EXPECT_FALSE(control.m_menuMode);
    EXPECT_EQ(control.m_backColor, 0x1E140Au);

    // A cancelled colour dialog changes nothing.
    test::WhenModal([](QWidget* w) {
        auto* dialog = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // Red is picked before the reject, so a view that took over the dialog's current colour
        // despite the cancel would fail the check below.
        dialog->setCurrentColor(QColor(255, 0, 0));
        dialog->reject();
    });
    view.colourButton(212)->click();
    EXPECT_EQ(view.colourValue(212), 0x1E140Au);
}

TEST(PropertyPageView, TextFieldsAreWideEnoughForTheirValues) {
    App();
    CActiveKestrovaCtrl control;
    // The long values are set before the page and view are built, so the fields are laid out with
    // them in place.
    control.m_inputImageURL = "http://registration.example.org/photos/2026/applicant-000123.jpg";
    control.m_outputImageURL = "/srv/registration/faces/2026/applicant-000123.face.jpg";
    control.m_loginID = "registration-desk-07";
    DispatchPropertyAccess access(control);
    CActiveKestrovaPropPage page(access);
    qt::PropertyPageView view(page, nullptr);
    view.show();
    // Pending layout events must run first, or the widths measured below could be those from
    // before the layout.
    QApplication::processEvents();
    for (int id : {210, 211, 207}) {
        QLineEdit* f = view.field(id);
        const int needed = f->fontMetrics().horizontalAdvance(f->text());
        EXPECT_GT(f->contentsRect().width(), needed)
            << "field " << id << " is " << f->width() << " px for " << needed << " px of text";
        // The field's bottom-right corner is converted to page coordinates, so a field that is
        // wide enough but sticks out of the page fails too.
        EXPECT_TRUE(view.rect().contains(f->mapTo(&view, f->rect().bottomRight())))
            << "field " << id << " reaches past the page";
    }
}

TEST(PropertyPageView, OpensThroughThePropertiesVerb) {
    App();
    CActiveKestrovaCtrl control;
    qt::ControlWidget widget(control);
    bool shown = false;
    test::WhenModal([&](QWidget* w) {
        auto* view = dynamic_cast<qt::PropertyPageView*>(w);
        ASSERT_NE(view, nullptr);
        shown = true;
        view->field(207)->clear();
        QTest::keyClicks(view->field(207), "lee");
        // Calling accept() closes the dialog without a click on OK, so Apply does not run and the
        // typed "lee" is dropped.
        view->accept();
    });
    // -7 is the standard OLE verb for showing an object's properties.
    control.DoVerb(-7);
    EXPECT_TRUE(shown);
    EXPECT_EQ(control.m_loginID, "") << "the dialog was closed without OK's apply";
}

TEST(HoverButtonWidget, GradientEndColoursFollowTheMouse) {
    App();
    KitImage photo;
    photo.Create(10, 10);
    CManualNormalizationDlg model(&photo, nullptr);
    qt::ManualDialogView view(model, nullptr);
    view.Start();
    view.show();
    qt::HoverButtonWidget* cancel = view.button(CManualNormalizationDlg::kCancel);
    ASSERT_NE(cancel, nullptr);
    // Each call grabs the button anew, so the colour belongs to its state at that moment. The
    // sample lies near the right edge, away from the caption, and three pixels above the bottom
    // end of the gradient.
    auto bottomOfFace = [&] {
        const QImage img = cancel->grab().toImage();
        return img.pixelColor(img.width() - 5, img.height() - 3);
    };
    auto topOfFace = [&] {
        const QImage img = cancel->grab().toImage();
        return img.pixelColor(img.width() - 5, 1);
    };
    EXPECT_TRUE(test::Near(bottomOfFace(), QColor(200, 200, 216), 3)) << Rgb(bottomOfFace());
    EXPECT_TRUE(test::Near(topOfFace(), QColor(255, 255, 255), 3)) << Rgb(topOfFace());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The enter and leave events are sent straight to the button, so the test does not depend on
    // where the real mouse pointer is.
    QApplication::sendEvent(cancel, &enter);
    EXPECT_TRUE(cancel->model().hovering());
    EXPECT_TRUE(test::Near(bottomOfFace(), QColor(220, 220, 220), 3)) << Rgb(bottomOfFace());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cancel, &leave);
    EXPECT_TRUE(test::Near(bottomOfFace(), QColor(200, 200, 216), 3)) << Rgb(bottomOfFace());
    // The caption draws Hangul glyphs between the bullet and the right edge.
    const QImage img = cancel->grab().toImage();
    EXPECT_GT(test::InkPixels(img, QRect(30, 4, img.width() - 40, img.height() - 8),
                              QColor(230, 230, 236)),
              20);
}

TEST(ControlContextMenu, ShowsFiveCommandsOnlyWithMenuMode) {
    App();
    CActiveKestrovaCtrl control;
    qt::ControlWidget widget(control);
    widget.resize(240, 320);
    widget.show();
    QStringList items;
    auto readMenu = [&] {
        // The menu runs its own event loop inside sendEvent, so a zero timer started beforehand
        // fires while the menu is open. It has to close the menu, or sendEvent would not return.
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions())
                    items << a->text();
                menu->close();
            }
        });
    };
    readMenu();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10),
                        widget.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&widget, &e);
    // The doubled ampersand is how Qt writes a literal one; a single one would mark a shortcut
    // key.
    EXPECT_EQ(items,
              (QStringList{"불러오기", "정규화", "불러오기 && 정규화", "수동 정규화", "회전체크"}));
    control.m_menuMode = false;
    items.clear();
    readMenu();
    QApplication::sendEvent(&widget, &e);
    // With no menu open, nothing has run the timer yet. This lets it fire while the variables it
    // refers to still exist, and makes the check for an empty list meaningful.
    QApplication::processEvents();
    EXPECT_TRUE(items.isEmpty());
}

TEST(ControlWindowSite, MessagesAndLoadFromMenuGoThroughTheWindow) {
    App();
    CActiveKestrovaCtrl control;
    qt::ControlWidget widget(control);
    MessageRecorder messages;
    control.OnMenuCommand(32773);  // normalize with nothing loaded
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "먼저 이미지를 불러와주시기 바랍니다.");
    EXPECT_EQ(messages.captions[0], "Kestrova");

    QStringList filters;
    widget.site().SetFileChooser([&](const QStringList& f) -> std::optional<std::string> {
        filters = f;
        // An empty result stands for a cancelled dialog, so the load command ends after the
        // filters have been captured.
        return std::nullopt;
    });
    control.OnMenuCommand(32769);
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters[0].contains("*.jpg *.JPG"));
}

TEST(CommandLineProperties, SetAndPropsFileGoThroughTheDispatchTable) {
    CActiveKestrovaCtrl control;
    std::string error;
    // Property names are matched without regard to case: "imagemode" sets ImageMode.
    EXPECT_TRUE(qt::SetPropertyFromText(control, "imagemode", "2", &error)) << error;
    EXPECT_EQ(control.m_imageMode, 2);
    EXPECT_TRUE(qt::SetPropertyFromText(control, "SilentMode", "1", &error)) << error;
    EXPECT_TRUE(control.m_silentMode);
    EXPECT_FALSE(qt::SetPropertyFromText(control, "ImageMode", "abc", &error));
    EXPECT_EQ(control.m_imageMode, 2);
    EXPECT_FALSE(qt::SetPropertyFromText(control, "ImageLoadURL", "1", &error)) << "a method";
    EXPECT_FALSE(qt::SetPropertyFromText(control, "NoSuch", "1", &error));

    test::ScratchDir scratch;
    const std::string path = (scratch / "page.props").string();
    // The file mixes a comment, a CRLF line end and a blank line, and the value must come out
    // without the carriage return. The unnamed stream is destroyed at the end of the statement,
    // which flushes the file before it is loaded.
    std::ofstream(path) << "# a web page's parameters\nInputImageURL=photo1.jpg\r\n\nGYNO=7\n"
                        << "DeterminationThresholdHigh=80\n";
    EXPECT_TRUE(qt::LoadPropertiesFile(control, path, &error)) << error;
    EXPECT_EQ(control.m_inputImageURL, "photo1.jpg");
    EXPECT_EQ(control.m_GYNO, "7");
    EXPECT_EQ(control.m_determinationThresholdHigh, 80);
    std::ofstream(path) << "GYNO=8\nbroken line\nUserID=x\n";
    EXPECT_FALSE(qt::LoadPropertiesFile(control, path, &error));
    // The second line has no equals sign, and the error carries its line number between colons.
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    EXPECT_EQ(control.m_userID, "") << "lines after a bad one are not read";
    EXPECT_FALSE(qt::LoadPropertiesFile(control, (scratch / "none").string(), &error));
}

}  // namespace
}  // namespace kestrova
