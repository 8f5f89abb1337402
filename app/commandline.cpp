#include "app/commandline.h"
#include "common/program.h"
#include <QRegularExpression>
#include <cstdio>

namespace {

bool setAction(CommandLine& line, DeviceAction action, const QString& option) {
    if (line.deviceAction != DeviceAction::None) {
        line.error = QStringLiteral("%1: only one of --device-info, --set-alarm and --reset-dose")
                         .arg(option);
        return false;
    }
    line.deviceAction = action;
    return true;
}

const QString kAlarmWanted = QStringLiteral(
    "--set-alarm wants alarms and a threshold, e.g. vibration,sound,0.30 (0.01 to 10.00 uSv/h)");

} // namespace

std::optional<DeviceSettings> parseAlarmSetting(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^(\\d{1,2})(?:\\.(\\d{1,2}))?$"));
    DeviceSettings settings;
    bool off = false;
    std::optional<std::uint32_t> threshold;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString word = part.trimmed().toLower();
        const QRegularExpressionMatch m = number.match(word);
        if (word == QLatin1String("vibration") && !settings.vibration) {
            settings.vibration = true;
        } else if (word == QLatin1String("sound") && !settings.sound) {
            settings.sound = true;
        } else if (word == QLatin1String("off") && !off) {
            off = true;
        } else if (m.hasMatch() && !threshold) {
            const QString decimals = m.captured(2).leftJustified(2, QLatin1Char('0'));
            threshold = m.captured(1).toUInt() * 100 + decimals.toUInt();
        } else {
            return std::nullopt;
        }
    }
    if (!threshold || (off && (settings.vibration || settings.sound)))
        return std::nullopt;
    settings.threshold = *threshold;
    if (!settings.valid())
        return std::nullopt;
    return settings;
}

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
        } else if (a == QLatin1String("--device-info")) {
            if (!setAction(line, DeviceAction::Info, a))
                return line;
        } else if (a == QLatin1String("--reset-dose")) {
            if (!setAction(line, DeviceAction::ResetDose, a))
                return line;
        } else if (a == QLatin1String("--set-alarm") ||
                   a.startsWith(QLatin1String("--set-alarm="))) {
            const bool joined = a.startsWith(QLatin1String("--set-alarm="));
            if (!joined && i + 1 == arguments.size()) {
                line.error = kAlarmWanted;
                return line;
            }
            const std::optional<DeviceSettings> alarm =
                parseAlarmSetting(joined ? a.mid(12) : arguments[++i]);
            if (!alarm) {
                line.error = kAlarmWanted;
                return line;
            }
            if (!setAction(line, DeviceAction::SetAlarm, QStringLiteral("--set-alarm")))
                return line;
            line.alarm = *alarm;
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
                          "       %1 --device-info | --set-alarm ALARMS | --reset-dose\n"
                          "          [--config FILE]\n"
                          "\n"
                          "Reads a Radex ONE dosimeter and submits its count rate.\n"
                          "\n"
                          "  --station      run without a window: upload at once and every\n"
                          "                 interval seconds, log to standard output\n"
                          "  --autostart    started with the session: wait a few seconds for\n"
                          "                 the tray and start hidden in it (else shown)\n"
                          "  --config FILE  use FILE as config.cfg\n"
                          "  --device-info  print the dosimeter's serial number, firmware and\n"
                          "                 alarm settings, then exit\n"
                          "  --set-alarm ALARMS\n"
                          "                 write the dosimeter's alarm: \"vibration\", \"sound\"\n"
                          "                 or \"off\" and a threshold in uSv/h, comma-separated\n"
                          "                 (e.g. vibration,sound,0.30; 0.01 to 10.00), read it\n"
                          "                 back and exit\n"
                          "  --reset-dose   reset the dosimeter's accumulated dose and exit\n"
                          "                 (these three use the port in config.cfg and refuse\n"
                          "                 while another program holds it; status 0 done,\n"
                          "                 1 the dosimeter failed, 3 the port is in use)\n"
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
