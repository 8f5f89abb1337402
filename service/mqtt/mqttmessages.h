#pragma once
#include "service/history/historyformat.h"
#include <QByteArray>
#include <QString>
#include <vector>

// What goes on the topics, apart from the client that sends it.
namespace mqtt {

// {"time":"2026-12-20T17:22:03Z","cpm":..,"dose_rate_usv_h":..,"dose_usv":..}; a dose value the
// answer did not carry is null. With an outcome, the retained state's form.
QByteArray readingJson(std::int64_t utcSeconds, Count cpm, std::optional<quint32> doseRate,
                       std::optional<quint32> dose, const QByteArray& outcome = {});

struct Message {
    QByteArray topic;
    QByteArray payload;
};

// Where a health check's state goes (retained "ON" or "OFF").
QString alarmTopic(const QString& prefix, const QString& check);

// Home Assistant's discovery configs (retained), one device for all of them. Once the
// dosimeter's identity is known the device block carries its serial number and, as its
// software version, the dosimeter's firmware; before, the program's version.
std::vector<Message> discoveryConfigs(const QString& discoveryPrefix, const QString& prefix,
                                      const QString& deviceName, const QString& version,
                                      const QString& serial = {}, const QString& firmware = {});

} // namespace mqtt
