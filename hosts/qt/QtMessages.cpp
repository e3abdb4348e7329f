/*
 * Keeps one process-wide hook in a function-local static and hands each message either to it or to
 * a modal box that blocks until closed.
 */
#include "hosts/qt/QtMessages.h"

#include <QMessageBox>

namespace kestrova::qt {

namespace {
MessageHook& Hook() {
    static MessageHook hook;
    return hook;
}
}  // namespace

void SetMessageHook(MessageHook hook) {
    Hook() = std::move(hook);
}

void ShowMessage(QWidget* owner, const QString& text, const QString& caption) {
    if (Hook()) {
        Hook()(text, caption);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace kestrova::qt
