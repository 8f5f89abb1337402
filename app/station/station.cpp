#include "app/station/station.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/errors.h"
#include "common/handlerguard.h"
#include "common/program.h"
#include "device/radex.h"
#include "platform/secrets/keyholder.h"
#include "platform/serial/serialport.h"
#include "platform/servicenotify/servicenotify.h"
#include "platform/timer/timer.h"
#include "service/health/alarms.h"
#include "service/history/historyrecord.h"
#include "service/integrations/integrations.h"
#include "service/uploader.h"
#include "settings/settings.h"
#include "settings/settingslocation.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

void watchStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw ProgramError(QStringLiteral("Cannot watch for stop signals"));
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A hang-up is an end too: the terminal that started it went, or someone asks it to stop.
    // The settings are read again by starting anew, which the service manager already does.
    ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed journal must not end the station
}

// The stop byte is left in the pipe, so every later look sees it too.
bool stopRequested(int waitMs = 0) {
    pollfd p{stopPipe[0], POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
}

// The watchdog's ping, when the service manager wants one: from the event loop, and from the
// reading cycle's pauses, which hold the loop for over a second.
std::optional<std::chrono::milliseconds> pingEvery;
std::chrono::steady_clock::time_point lastPing;

void pingWatchdogIfDue() {
    if (!pingEvery)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPing < *pingEvery / 2)
        return;
    platform::notifyWatchdog();
    lastPing = now;
}

// The reading cycle's pauses wait on the stop signal, so a stop ends a cycle at once.
void pauseUnlessStopped(std::chrono::milliseconds ms) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + ms;
    for (;;) {
        pingWatchdogIfDue();
        auto wait = duration_cast<milliseconds>(end - steady_clock::now());
        if (pingEvery)
            wait = std::min(wait, *pingEvery / 2);
        if (wait.count() <= 0 || stopRequested(static_cast<int>(wait.count())))
            return;
        if (steady_clock::now() >= end)
            return;
    }
}

void writeLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::string defaultStateFolder() {
    const QString systemd = qEnvironmentVariable("STATE_DIRECTORY");
    if (!systemd.isEmpty())
        return systemd.split(QLatin1Char(':')).first().toStdString();
    QString home = qEnvironmentVariable("XDG_STATE_HOME");
    if (home.isEmpty() || QDir::isRelativePath(home))
        home = QDir::homePath() + QStringLiteral("/.local/state");
    return (home + QStringLiteral("/halvex-radex")).toStdString();
}

// The stored port, when the system lists it now or it is a path that exists (a udev link).
QString presentPort(const QString& stored) {
    return platform::isPortPresent(stored.toStdString()) ? stored : QString();
}

int failedRequest(const RequestResult& result) {
    std::fprintf(stderr, "halvex-radex-station: %s\n", qPrintable(requestStatusText(result)));
    return result.status == RequestStatus::PortInUse ? 3 : 1;
}

// One request to the dosimeter, between no cycles: nothing else of the station starts.
int runDeviceAction(const StationOptions& options) {
    setLogSink([](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    });
    const QString path =
        options.settingsPath.isEmpty() ? settings::settingsFilePath() : options.settingsPath;
    Settings settings(path);
    settings.open();
    const QString port = settings.port();
    settings.close();
    if (port.isEmpty() || !platform::isPortPresent(port.toStdString())) {
        std::fprintf(stderr, "halvex-radex-station: the port %s (PORT in %s) is not present\n",
                     qPrintable(port), qPrintable(path));
        return 1;
    }
    Radex radex;
    radex.setPortName(port);
    switch (options.action) {
    case DeviceAction::Info: {
        const auto identity = radex.requestIdentity();
        if (!identity.done())
            return failedRequest(identity);
        writeLine(identityText(*identity.value));
        const auto alarm = radex.readSettings();
        if (!alarm.done())
            return failedRequest(alarm);
        writeLine(settingsText(*alarm.value));
        return 0;
    }
    case DeviceAction::SetAlarm: {
        const auto written = radex.writeSettings(options.alarm);
        if (written.status == RequestStatus::Refused)
            writeLine(settingsText(*written.value));
        if (!written.done())
            return failedRequest(written);
        writeLine(settingsText(*written.value));
        return 0;
    }
    case DeviceAction::ResetDose: {
        const RequestResult reset = radex.resetDose();
        if (!reset.done())
            return failedRequest(reset);
        writeLine(QStringLiteral("Accumulated dose reset."));
        return 0;
    }
    case DeviceAction::None:
        break;
    }
    return 0;
}

} // namespace

int runStation(QCoreApplication& app, const StationOptions& options) {
    if (options.action != DeviceAction::None) {
        try {
            return runDeviceAction(options);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "halvex-radex-station: %s\n", error.what());
            return 1;
        }
    }
    setLogSink(writeLine);
    watchStopSignals();
    setCyclePause(pauseUnlessStopped);

    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    const QString programVersion = QString::fromLatin1(kVersionText);

    platform::KeyHolderSetup keys;
    keys.holders = platform::KeyHolders::KeyFileOnly;
    keys.keyFileFolder = options.stateFolder.empty() ? defaultStateFolder() : options.stateFolder;
    platform::setKeyHolderSetup(keys);
    // The readings' history beside the key, in the station's own state folder.
    setHistoryFolder(QString::fromStdString(keys.keyFileFolder));

    const QString path =
        options.settingsPath.isEmpty() ? settings::settingsFilePath() : options.settingsPath;
    Settings settings(path);
    settings.open();
    addLog(QStringLiteral("[INFO] Station ") + programVersion + QStringLiteral(", settings ") +
           path);

    Radex radex;
    const QString storedPort = settings.port();
    const QString port = presentPort(storedPort);
    radex.setPortName(port);

    // The user name and password are read from the file at every use.
    Uploader uploader(settings, radex);
    uploader.setChosenPort(port);
    recordHistoryOf(uploader);
    // A stop that came during the reading: it is neither shown nor submitted.
    QObject::connect(&uploader, &Uploader::readingEnds, &uploader, [&uploader] {
        if (stopRequested())
            uploader.stop();
    });

    health::Alarms alarms(uploader, radex);
    alarms.configure(settings.alarms());
    // The last reading and the health state, for `systemctl status`.
    // The dosimeter's identity after it, once known.
    const auto tellStatus = [&alarms, &radex] {
        QString status = alarms.monitor().summary();
        if (radex.identity())
            status += QStringLiteral("; ") + identityText(*radex.identity());
        platform::notifyStatus(status);
    };
    QObject::connect(&uploader, &Uploader::outcome, &app, tellStatus);
    QObject::connect(&uploader, &Uploader::readingMade, &app, tellStatus);
    QObject::connect(&alarms.monitor(), &health::HealthMonitor::changed, &app, tellStatus);
    QObject::connect(&radex, &Radex::identified, &app, tellStatus);
    // The watchdog hears from the event loop itself: a station hung anywhere stops answering.
    QTimer watchdog;
    pingEvery = platform::watchdogPingInterval();
    if (pingEvery) {
        QObject::connect(&watchdog, &QTimer::timeout, &app, pingWatchdogIfDue);
        watchdog.start(
            static_cast<int>(std::clamp<std::int64_t>(pingEvery->count() / 2, 1, 1 << 30)));
    }

    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        stopNotifier.setEnabled(false);
        QCoreApplication::quit();
    });

    std::unique_ptr<QObject> integrations =
        startIntegrations(settings, uploader, alarms.monitor(), storedPort, programVersion);

    int rc = 0;
    // A port that is not there yet (a dosimeter plugged in later) is looked for every period;
    // the station goes on meanwhile rather than ending.
    platform::Timer portWatch;
    const auto switchOn = [&] {
        runGuarded([&] { uploader.setOn(true); });
        if (!uploader.isOn() && !stopRequested()) {
            addLog(QStringLiteral("[ERROR] Uploading could not be switched on; the station ends."));
            rc = 1;
            QCoreApplication::exit(1);
        }
    };
    if (port.isEmpty() && !storedPort.isEmpty()) {
        addLog(QStringLiteral("[ERROR] The port %1 (PORT in %2) is not present; looking for it "
                              "again every %3 s.")
                   .arg(storedPort, path)
                   .arg(submissionPeriodMs(settings.intervalAtSwitch()) / 1000));
        QObject::connect(&portWatch, &platform::Timer::timeout, &app, [&] {
            runGuarded([&] {
                if (!platform::isPortPresent(storedPort.toStdString())) {
                    alarms.monitor().onReadingFailed(health::DeviceFault::PortMissing);
                    tellStatus();
                    return;
                }
                portWatch.setEnabled(false);
                addLog(QStringLiteral("[INFO] The port %1 is present; reading starts.")
                           .arg(storedPort));
                radex.setPortName(storedPort);
                uploader.setChosenPort(storedPort);
                switchOn();
            });
        });
        portWatch.setInterval(submissionPeriodMs(settings.intervalAtSwitch()));
        portWatch.setEnabled(true);
        platform::notifyReady();
        tellStatus();
        rc = app.exec();
    } else {
        switchOn();
        if (rc == 0) {
            platform::notifyReady();
            rc = app.exec();
        }
    }
    platform::notifyStopping();
    integrations.reset();

    uploader.submissionTimer().setEnabled(false);
    radex.serialPort().close();
    runGuarded([&] { settings.close(); });
    addLog(QStringLiteral("[INFO] Station stopped."));
    setLogSink({});
    return rc;
}
