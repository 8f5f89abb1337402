#include "app/commandline.h"
#include "common/program.h"
#include <cstdio>

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--station")) {
            line.station = true;
        } else if (a == QLatin1String("--autostart")) {
            line.autostart = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            line.help = true;
        } else if (a == QLatin1String("--version")) {
            line.version = true;
        } else if (a == QLatin1String("--config")) {
            if (i + 1 == arguments.size() || arguments[i + 1].isEmpty()) {
                line.error = QStringLiteral("--config needs a file");
                return line;
            }
            line.configPath = arguments[++i];
        } else if (a.startsWith(QLatin1String("--config="))) {
            line.configPath = a.mid(9);
            if (line.configPath.isEmpty()) {
                line.error = QStringLiteral("--config needs a file");
                return line;
            }
        } else {
            line.error = QStringLiteral("unknown option: %1").arg(a);
            return line;
        }
    }
    return line;
}

QString usageText(const QString& programName) {
    return QStringLiteral("Usage: %1 [--station] [--autostart] [--config FILE]\n"
                          "\n"
                          "Reads a Radex ONE dosimeter and submits its count rate.\n"
                          "\n"
                          "  --station      run without a window: upload at once and every\n"
                          "                 interval seconds, log to standard output\n"
                          "  --autostart    started with the session: wait a few seconds for\n"
                          "                 the tray and start hidden in it (else shown)\n"
                          "  --config FILE  use FILE as config.cfg\n"
                          "  --help         show this text\n"
                          "  --version      show the version\n")
        .arg(programName);
}

QString versionText() {
    return QString::fromLatin1(kApplicationTitle) + QLatin1Char(' ') +
           QString::fromLatin1(kVersionText) + QLatin1Char('\n');
}

std::optional<int> answerWithoutRunning(const CommandLine& line) {
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "halvex-radex: %s\n%s", qPrintable(line.error),
                     qPrintable(usageText(QStringLiteral("halvex-radex"))));
        return 2;
    }
    if (line.help || line.version) {
        std::fputs(
            qPrintable(line.help ? usageText(QStringLiteral("halvex-radex")) : versionText()),
            stdout);
        return 0;
    }
    return std::nullopt;
}
