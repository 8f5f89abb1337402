#include "ui/busycursor.h"
#include <QCursor>
#include <QGuiApplication>

BusyCursor::BusyCursor() {
    // Without a GUI application (a test driving the handlers bare) there is no cursor.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        shown_ = true;
    }
}

BusyCursor::~BusyCursor() {
    if (shown_)
        QGuiApplication::restoreOverrideCursor();
}
