#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>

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

/// Runs the event loop until `condition` holds or a generous deadline passes; returns
/// whether it holds. Tests wait for what they need, never for a fixed number of passes.
inline bool wait_until(const std::function<bool()>& condition, int deadline_milliseconds = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > deadline_milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace velmora::test
