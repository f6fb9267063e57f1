#pragma once

#include <QCoreApplication>
#include <QEnterEvent>
#include <QWidget>

// The pointer entering and leaving a widget, delivered directly: offscreen there is no real pointer,
// and a menu may deliver an enter to one row before the leave of another.
inline void sendEnter(QWidget* widget)
{
    const QPointF inside(3, 3);
    QEnterEvent enter(inside, widget->mapToGlobal(inside), widget->mapToGlobal(inside));
    QCoreApplication::sendEvent(widget, &enter);
}

inline void sendLeave(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}
