#include "app/startup.h"
#include "common/globals.h"
#include "platform/desktop/skin.h"
#include "settings/settingskeys.h"
#include "platform/desktop/trayicon.h"
#include "ui/handlerguard.h"
#include "ui/perioddialog.h"
#include <QApplication>
#include <QTimer>
#include <memory>
#ifndef _WIN32
#include "app/integrations.h"
#endif

namespace {

// MQTT and metrics beside the window, fed by its reading and submission steps.
std::unique_ptr<QObject> startIntegrationsOfWindow() {
#ifndef _WIN32
    return startIntegrations(*settingsFile, settings::readPort(*settingsFile));
#else
    return nullptr;
#endif
}

// A program started with the session may be quicker than the panel: it waits on the message
// loop for a tray host, and shows the window when none came, so it is never out of reach.
void startInTrayOrShown(MainWindow& window, int waitMs) {
    if (window.trayIcon->isIconHosted())
        return;
    auto* wait = new QTimer(&window);
    wait->setSingleShot(true);
    wait->setTimerType(Qt::PreciseTimer); // a coarse one may end the wait early
    QObject::connect(wait, &QTimer::timeout, &window, [&window, wait] {
        wait->deleteLater();
        if (!window.trayIcon->isIconHosted())
            window.show();
    });
    QObject::connect(window.trayIcon, &platform::TrayIcon::hostAppeared, wait, [wait] {
        wait->stop();
        wait->deleteLater();
    });
    wait->start(waitMs);
}

} // namespace

int runProgram(QApplication& app, const StartOptions& options) {
    // The title is the application name only: a display name would be appended to the title
    // of every box ("Error - ...").
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    // Only Quit or closing the main window ends the program, not the last box closing while
    // the window sits in the tray.
    app.setQuitOnLastWindowClosed(false);
    platform::applySkin(app);
    app.setWindowIcon(platform::programIcon());

    auto window = std::make_unique<MainWindow>(options.window);
    theMainWindow = window.get();
    // Owned by the main window, and modal to it alone: the tray icon keeps taking clicks
    // (Quit) while the dialog is open.
    thePeriodDialog = new PeriodDialog(theMainWindow);

    std::unique_ptr<QObject> integrations = startIntegrationsOfWindow();
    if (options.autostart)
        startInTrayOrShown(*theMainWindow, options.trayWaitMs);
    else
        theMainWindow->show();
    QTimer::singleShot(0, theMainWindow,
                       [] { runGuarded([] { theMainWindow->restoreUploading(); }); });
    if (options.whenShown)
        QTimer::singleShot(0, &app, options.whenShown);
    const int rc = app.exec();

    if (options.beforeTeardown)
        options.beforeTeardown();
    delete thePeriodDialog;
    thePeriodDialog = nullptr;
    integrations.reset();
    window.reset(); // removes the tray icon, closes the serial port
    theMainWindow = nullptr;
    return rc;
}
