#pragma once
#include "ui/mainwindow.h"
#include <functional>

class QApplication;

struct StartOptions {
    MainWindow::Options window;
    // Started with the session (--autostart): the window starts in the tray when a tray host is
    // there or comes within trayWaitMs, and is shown otherwise.
    bool autostart = false;
    int trayWaitMs = 5000;
    // Runs once the main window is shown, inside the message loop (tests drive the program).
    std::function<void()> whenShown;
    // Runs after the message loop ended, before the windows are destroyed.
    std::function<void()> beforeTeardown;
};

// Start to end: title, main window (its creation runs onCreate), the period dialog hidden,
// show (or the tray, see autostart), message loop; then the windows go, which removes the tray icon
// and closes the port.
int runProgram(QApplication& app, const StartOptions& options = {});
