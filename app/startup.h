#pragma once
#include "ui/mainwindow.h"
#include <functional>

class QApplication;

struct StartOptions {
    MainWindow::Options window;
    // Runs once the main window is shown, inside the message loop (tests drive the program).
    std::function<void()> whenShown;
    // Runs after the message loop ended, before the windows are destroyed.
    std::function<void()> beforeTeardown;
};

// Start to end: title, main window (its creation runs onCreate), the period dialog hidden,
// show, message loop; then the windows go, which removes the tray icon and closes the port.
int runProgram(QApplication& app, const StartOptions& options = {});
