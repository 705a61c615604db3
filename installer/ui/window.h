#pragma once

#include <QString>

class QWidget;

namespace velmora {

/// Makes the installer window: titled, with its icon, fixed at `size` ("640x480" or
/// "640x160") and not resizable. Closing it destroys it. `icon_base64` is the PNG icon.
QWidget* create_window(const QString& size = QStringLiteral("640x480"), const char* icon_base64 = nullptr);

/// Destroys every child widget of the window, before a page replaces another.
void clear_window(QWidget* root);

/// Shows the widgets of a page built in a window that may already be on screen.
void show_page(QWidget* root);

}  // namespace velmora
