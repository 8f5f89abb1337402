#include "app/commandline.h"
#include "app/desktop/startup.h"
#include "common/addlog.h"
#include "platform/desktop/display.h"
#include "platform/instance/singleinstance.h"
#include "ui/mainwindow.h"
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <climits>
#include <cstdio>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// The station is a program of its own beside this one, built without widgets, so it never
// loads the GUI, X or tray libraries this one links.
int handOverToStation(char** argv) {
#ifdef _WIN32
    (void)argv;
    std::fputs("halvex-radex: --station is not available on Windows\n", stderr);
    return 2;
#else
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string station = "halvex-radex-station";
    if (n > 0) {
        const std::string exe(self, size_t(n));
        station = exe.substr(0, exe.rfind('/') + 1) + station;
    }
    ::execv(station.c_str(), argv);
    std::fprintf(stderr, "halvex-radex: cannot start %s\n", station.c_str());
    return 1;
#endif
}

// The settings a copy runs on, named without opening them: the given file, or the program's
// folder (its settings lie beside it or in the user's folder, decided by that folder alone).
QString instanceIdentity(const QString& configPath) {
    if (configPath.isEmpty())
        return QStringLiteral("folder:") +
               QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QFileInfo file(configPath);
    return QStringLiteral("file:") +
           (file.exists() ? file.canonicalFilePath() : QDir::cleanPath(file.absoluteFilePath()));
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv));
    if (const std::optional<int> status = answerWithoutRunning(line))
        return *status;
    if (line.station || line.deviceAction != DeviceAction::None)
        return handOverToStation(argv);
    if (!isDisplayAvailable()) {
        std::fputs("halvex-radex needs a graphical desktop; none could be reached (DISPLAY unset "
                   "or not answering). On a headless box: xvfb-run -a halvex-radex\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // Before anything reads the settings, opens the port or the network.
    platform::SingleInstance instance(instanceIdentity(line.configPath));
    switch (instance.claim()) {
    case platform::SingleInstance::Claim::OtherShown:
        return 0;
    case platform::SingleInstance::Claim::OtherSilent:
        std::fprintf(stderr,
                     "halvex-radex: a copy is running (PID %lld) but did not come to the front\n",
                     static_cast<long long>(instance.holderPid()));
        return 1;
    case platform::SingleInstance::Claim::First:
        break;
    }
    if (!instance.fallback().isEmpty())
        addLog(QStringLiteral("[ERROR] ") + instance.fallback());
    if (!instance.problem().isEmpty())
        addLog(QStringLiteral("[ERROR] Cannot check for another running copy: ") +
               instance.problem());
    StartOptions options;
    options.instance = &instance;
    options.window.settingsPath = line.configPath;
    options.autostart = line.autostart;
    return runProgram(app, options);
}
