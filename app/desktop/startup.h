#pragma once
#include "ui/mainwindow.h"
#include <functional>

class QApplication;
namespace platform {
class SingleInstance;
}

struct StartOptions {
    MainWindow::Options window;
    // Started with the session (--autostart): the window starts in the tray when a tray host is
    // there or comes within trayWaitMs, and is shown otherwise.
    bool autostart = false;
    int trayWaitMs = 5000;
    // A later start's request brings the window out of the tray.
    platform::SingleInstance* instance = nullptr;
    // Runs once the main window is shown, inside the message loop (tests drive the program).
    std::function<void(MainWindow&)> whenShown;
    // Runs after the message loop ended, before the window is destroyed.
    std::function<void(MainWindow&)> beforeTeardown;
};

// Start to end: title, main window (its creation shows the settings and makes the period
// dialog hidden), show (or the tray, see autostart), message loop; then the window goes, which
// removes the tray icon and closes the port.
int runProgram(QApplication& app, const StartOptions& options = {});
