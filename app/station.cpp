#include "app/station.h"
#include "app/integrations.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/errors.h"
#include "common/globals.h"
#include "device/readingcycle.h"
#include "platform/http/httpfetch.h"
#include "platform/secrets/keyholder.h"
#include "platform/serial/serialport.h"
#include "platform/settingsfile/inifile.h"
#include "platform/timer/timer.h"
#include "service/history/historyrecord.h"
#include "service/submission.h"
#include "service/uploading.h"
#include "settings/settingskeys.h"
#include "settings/settingslocation.h"
#include "ui/handlerguard.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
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
    std::signal(SIGPIPE, SIG_IGN); // a closed journal must not end the station
}

// The stop byte is left in the pipe, so every later look sees it too.
bool stopRequested(int waitMs = 0) {
    pollfd p{stopPipe[0], POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
}

// The reading cycle's pauses wait on the stop signal, so a stop ends a cycle at once.
void pauseUnlessStopped(std::chrono::milliseconds ms) {
    stopRequested(static_cast<int>(std::max<std::int64_t>(0, ms.count())));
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
    if (stored.contains(QLatin1Char('/')))
        return QFileInfo::exists(stored) ? stored : QString();
    const std::vector<std::string> names = platform::listPortNames();
    return std::find(names.begin(), names.end(), stored.toStdString()) != names.end() ? stored
                                                                                      : QString();
}

} // namespace

int runStation(QCoreApplication& app, const StationOptions& options) {
    setLogSink(writeLine);
    watchStopSignals();
    setCyclePause(pauseUnlessStopped);

    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    programVersion = QString::fromLatin1(kVersionText);

    platform::KeyHolderSetup keys;
    keys.holders = platform::KeyHolders::KeyFileOnly;
    keys.keyFileFolder = options.stateFolder.empty() ? defaultStateFolder() : options.stateFolder;
    platform::setKeyHolderSetup(keys);
    // The readings' history beside the key, in the station's own state folder.
    setHistoryFolder(QString::fromStdString(keys.keyFileFolder));

    const QString path =
        options.settingsPath.isEmpty() ? settings::settingsFilePath() : options.settingsPath;
    auto ini = std::make_unique<platform::IniFile>(path);
    settingsFile = ini.get();
    addLog(QStringLiteral("[INFO] Station ") + programVersion + QStringLiteral(", settings ") +
           path);

    platform::SerialPort serialPort;
    const QString port = presentPort(settings::readPort(*settingsFile));
    serialPort.setPortName(port.toStdString());
    RadexLink radex;
    radex.serialPort = &serialPort;
    radex.selectedPortName = [port] { return port; };

    platform::HttpFetch fetch;
    prepareFetch(fetch);
    SubmissionLink submission;
    submission.fetch = &fetch;
    submission.userName = [] { return settings::readUser(*settingsFile); };
    submission.password = [] { return settings::readPassword(*settingsFile); };
    QObject::connect(&fetch, &platform::HttpFetch::done, &app,
                     [](const QByteArray& body) { runGuarded([&] { onSubmissionAnswer(body); }); });
    QObject::connect(&fetch, &platform::HttpFetch::failed, &app,
                     [] { runGuarded([] { onSubmissionFailed(); }); });

    platform::Timer submissionTimer;
    bool on = false;
    UploadingLink uploading;
    uploading.isOn = [&on] { return on; };
    uploading.setOn = [&](bool value) {
        if (on == value)
            return;
        on = value;
        onUploadingChanged(uploading);
    };
    uploading.chosenPort = [port] { return port; };
    uploading.userName = [] { return settings::readUser(*settingsFile); };
    uploading.submissionTimer = &submissionTimer;
    uploading.radex = &radex;
    uploading.submission = &submission;
    uploading.ending = [] { return stopRequested(); };
    QObject::connect(&submissionTimer, &platform::Timer::timeout, &app,
                     [&] { runGuarded([&] { readingStep(uploading); }); });

    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        stopNotifier.setEnabled(false);
        QCoreApplication::quit();
    });

    std::unique_ptr<QObject> integrations =
        startIntegrations(*settingsFile, settings::readPort(*settingsFile));

    int rc = 0;
    runGuarded([&] { uploading.setOn(true); });
    if (!on && !stopRequested()) {
        addLog(QStringLiteral("[ERROR] Uploading could not be switched on; the station ends."));
        rc = 1;
    } else {
        rc = app.exec();
    }

    submissionTimer.setEnabled(false);
    integrations.reset();
    serialPort.close();
    settingsFile = nullptr;
    runGuarded([&] { ini->updateFile(); });
    addLog(QStringLiteral("[INFO] Station stopped."));
    setLogSink({});
    return rc;
}
