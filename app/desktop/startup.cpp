#include "app/desktop/startup.h"
#include "buildconfig.h"
#include "common/handlerguard.h"
#include "common/program.h"
#include "platform/desktop/skin.h"
#include "platform/desktop/trayicon.h"
#include "platform/instance/singleinstance.h"
#include "settings/settings.h"
#include <QApplication>
#include <QTimer>
#include <memory>
#if HALVEX_INTEGRATIONS
#include "service/health/alarms.h"
#include "service/integrations/integrations.h"
#endif

namespace {

// MQTT and metrics beside the window, fed by its reading and submission steps, and made again
// as the Integrations dialog changes their sections.
std::unique_ptr<QObject> startIntegrationsOfWindow(MainWindow& window) {
#if HALVEX_INTEGRATIONS
    if (!window.settings().isOpen())
        return nullptr;
    auto integrations = std::make_unique<Integrations>(
        window.settings(), window.uploader(), window.alarms().monitor(), window.settings().port(),
        window.programVersion());
    integrations->apply();
    Integrations* running = integrations.get();
    QObject::connect(&window, &MainWindow::integrationsChanged, running, [running, &window] {
        runGuarded([running, &window] {
            if (window.settings().isOpen())
                running->apply();
        });
    });
    return integrations;
#else
    (void)window;
    return nullptr;
#endif
}

// A program started with the session may be quicker than the panel: it waits on the message
// loop for a tray host, and shows the window when none came, so it is never out of reach.
void startInTrayOrShown(MainWindow& window, int waitMs) {
    if (window.trayIcon().isIconHosted())
        return;
    auto* wait = new QTimer(&window);
    wait->setSingleShot(true);
    wait->setTimerType(Qt::PreciseTimer); // a coarse one may end the wait early
    QObject::connect(wait, &QTimer::timeout, &window, [&window, wait] {
        wait->deleteLater();
        if (!window.trayIcon().isIconHosted())
            window.show();
    });
    QObject::connect(&window.trayIcon(), &platform::TrayIcon::hostAppeared, wait, [wait] {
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
    MainWindow* shown = window.get();
    if (options.instance)
        QObject::connect(options.instance, &platform::SingleInstance::showRequested, shown,
                         [shown] { runGuarded([shown] { shown->trayIcon().restoreFromTray(); }); });

    std::unique_ptr<QObject> integrations = startIntegrationsOfWindow(*shown);
    if (options.autostart)
        startInTrayOrShown(*shown, options.trayWaitMs);
    else
        shown->show();
    QTimer::singleShot(0, shown, [shown] { runGuarded([shown] { shown->restoreUploading(); }); });
    if (options.whenShown)
        QTimer::singleShot(0, &app, [&options, shown] { options.whenShown(*shown); });
    const int rc = app.exec();

    if (options.beforeTeardown)
        options.beforeTeardown(*shown);
    integrations.reset();
    window.reset(); // removes the tray icon, closes the serial port
    return rc;
}
