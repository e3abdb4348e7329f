// Modal message boxes of the Qt host (OK button, owned by a window), with a hook through which
// tests see the messages instead of a box that waits for a click.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kestrova::qt {

using MessageHook = std::function<void(const QString& text, const QString& caption)>;
// Installs a hook that receives every message instead of a box; an empty hook restores boxes.
void SetMessageHook(MessageHook hook);
void ShowMessage(QWidget* owner, const QString& text, const QString& caption);

}  // namespace kestrova::qt
