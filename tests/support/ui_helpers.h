#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

namespace velmora::test {

/// The bottom-right corner of a widget in its parent, as a point just past its last pixel.
inline QPoint bottom_right(const QWidget* widget)
{
    return widget->geometry().topLeft() + QPoint(widget->width(), widget->height());
}

/// Runs the event loop for `milliseconds` (timers fire, deferred deletes happen).
inline void pump(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (clock.elapsed() < milliseconds);
}

}  // namespace velmora::test
