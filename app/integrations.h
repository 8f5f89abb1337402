#pragma once
#include <QObject>
#include <memory>

namespace platform {
class IniFile;
}

// MQTT and metrics as config.cfg asks for them, fed by the reading and submission steps: the
// object owns both (none when neither is on). Called once by each front end after its settings
// and history folder are set.
std::unique_ptr<QObject> startIntegrations(const platform::IniFile& ini, const QString& portName);
