#include "settings/alarmsettings.h"
#include "platform/settingsfile/inifile.h"
#include <cmath>

namespace settings {
namespace {

const QString kAlarms = QStringLiteral("ALARMS");

int readCount(const platform::IniFile& ini, const QString& key, int def) {
    bool ok = false;
    const int v = ini.readString(kAlarms, key, QString()).trimmed().toInt(&ok);
    return ok ? std::max(0, v) : def;
}

std::optional<double> readLevel(const platform::IniFile& ini, const QString& key) {
    bool ok = false;
    const double v = ini.readString(kAlarms, key, QString()).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0)
        return std::nullopt;
    return v;
}

QString levelText(const std::optional<double>& v) {
    return v ? QString::number(*v, 'g', 6) : QString();
}

} // namespace

AlarmSettings readAlarmSettings(const platform::IniFile& ini) {
    AlarmSettings a;
    a.silentPeriods = readCount(ini, QStringLiteral("silent_periods"), a.silentPeriods);
    a.unconfirmedPeriods =
        readCount(ini, QStringLiteral("unconfirmed_periods"), a.unconfirmedPeriods);
    a.frozenReadings = readCount(ini, QStringLiteral("frozen_readings"), a.frozenReadings);
    a.threshold = readLevel(ini, QStringLiteral("threshold"));
    a.thresholdClear = readLevel(ini, QStringLiteral("threshold_clear"));
    a.thresholdReadings =
        std::max(1, readCount(ini, QStringLiteral("threshold_readings"), a.thresholdReadings));
    a.command = ini.readString(kAlarms, QStringLiteral("command"), QString()).trimmed();
    return a;
}

void writeAlarmSettings(platform::IniFile& ini, const AlarmSettings& a) {
    ini.writeInteger(kAlarms, QStringLiteral("silent_periods"), a.silentPeriods);
    ini.writeInteger(kAlarms, QStringLiteral("unconfirmed_periods"), a.unconfirmedPeriods);
    ini.writeInteger(kAlarms, QStringLiteral("frozen_readings"), a.frozenReadings);
    ini.writeString(kAlarms, QStringLiteral("threshold"), levelText(a.threshold));
    ini.writeString(kAlarms, QStringLiteral("threshold_clear"), levelText(a.thresholdClear));
    ini.writeInteger(kAlarms, QStringLiteral("threshold_readings"), a.thresholdReadings);
    ini.writeString(kAlarms, QStringLiteral("command"), a.command);
}

} // namespace settings
