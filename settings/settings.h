#pragma once
#include "settings/alarmsettings.h"
#include "settings/integrationkeys.h"
#include "settings/settingskeys.h"
#include <QString>
#include <cstdint>
#include <memory>

namespace platform {
class IniFile;
}

// config.cfg as the program uses it: one typed getter and setter per key, each reading or
// writing the file at once, so two programs sharing one file see each other's changes. Open
// from open() until close() or release(); a closed one is touched by nobody.
class Settings {
public:
    explicit Settings(QString path);
    ~Settings(); // touches no file
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const QString& path() const { return path_; }
    void open();
    bool isOpen() const { return file_ != nullptr; }
    // Flushes what is still held for the file, then closes.
    void close();
    // Closes without writing.
    void release();

    QString port() const;
    bool namesPort() const; // PORT is in the file and not empty
    void setPort(const QString& port);
    QString user() const;
    void setUser(const QString& user);
    // See settings::readPassword; the value is protected in the file, never in the clear.
    QString password(bool* unreadable = nullptr) const;
    settings::StoredPassword storedPassword() const;
    void setPassword(const QString& password);
    std::int32_t intervalAtSwitch() const; // default 30
    std::int32_t intervalAtDialog() const; // default 60
    void setInterval(std::int32_t seconds);
    bool upload() const;
    void setUpload(bool on);
    // The history window's span at its last opening ("day", "dates <from> <to>", ...).
    QString historySpan() const;
    void setHistorySpan(const QString& span);
    // Sections MQTT and METRICS; MQTT's default topic prefix is made of the port's name.
    settings::MqttSettings mqtt(const QString& portName) const;
    settings::MetricsSettings metrics() const;
    // For the Integrations dialog: the MQTT section as stored (settings::readStoredMqtt), and
    // writes of the keys that differ from `before`, the password protected like pwd.
    settings::MqttSettings storedMqtt(bool* passwordUnreadable = nullptr) const;
    void setMqtt(const settings::MqttSettings& mqtt, const settings::MqttSettings& before);
    void setMetrics(const settings::MetricsSettings& metrics,
                    const settings::MetricsSettings& before);
    // Section ALARMS: the health checks' limits and the alarm command.
    settings::AlarmSettings alarms() const;
    void setAlarms(const settings::AlarmSettings& alarms);

private:
    platform::IniFile& file() const;

    QString path_;
    std::unique_ptr<platform::IniFile> file_;
};
