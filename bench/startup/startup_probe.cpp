// The program's own start (runProgram) on a given settings file; prints "shown" once the main
// window is up and the message loop runs, then ends.
//   startup_probe CONFIG
#include "app/desktop/startup.h"
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    StartOptions options;
    if (argc > 1)
        options.window.settingsPath = QString::fromLocal8Bit(argv[1]);
    options.whenShown = [](MainWindow&) {
        std::puts("shown");
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    return runProgram(app, options);
}
