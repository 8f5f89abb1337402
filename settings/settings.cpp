#include "settings/settings.h"
#include "platform/settingsfile/inifile.h"
#include <stdexcept>

Settings::Settings(QString path) : path_(std::move(path)) {}

Settings::~Settings() = default;

void Settings::open() {
    file_ = std::make_unique<platform::IniFile>(path_);
}

void Settings::close() {
    std::unique_ptr<platform::IniFile> release = std::move(file_);
    if (release)
        release->updateFile();
}

void Settings::release() {
    file_.reset();
}

platform::IniFile& Settings::file() const {
    if (!file_)
        throw std::logic_error("settings used while closed");
    return *file_;
}

QString Settings::port() const {
    return settings::readPort(file());
}

bool Settings::namesPort() const {
    return settings::namesPort(file());
}

void Settings::setPort(const QString& port) {
    settings::writePort(file(), port);
}

QString Settings::user() const {
    return settings::readUser(file());
}

void Settings::setUser(const QString& user) {
    settings::writeUser(file(), user);
}

QString Settings::password(bool* unreadable) const {
    return settings::readPassword(file(), unreadable);
}

settings::StoredPassword Settings::storedPassword() const {
    return settings::readStoredPassword(file());
}

void Settings::setPassword(const QString& password) {
    settings::writePassword(file(), password);
}

std::int32_t Settings::intervalAtSwitch() const {
    return settings::readIntervalAtSwitch(file());
}

std::int32_t Settings::intervalAtDialog() const {
    return settings::readIntervalAtDialog(file());
}

void Settings::setInterval(std::int32_t seconds) {
    settings::writeInterval(file(), seconds);
}

bool Settings::upload() const {
    return settings::readUploading(file());
}

void Settings::setUpload(bool on) {
    settings::writeUploading(file(), on);
}

settings::AlarmSettings Settings::alarms() const {
    return settings::readAlarmSettings(file());
}

void Settings::setAlarms(const settings::AlarmSettings& alarms) {
    settings::writeAlarmSettings(file(), alarms);
}

QString Settings::historySpan() const {
    return settings::readHistorySpan(file());
}

void Settings::setHistorySpan(const QString& span) {
    settings::writeHistorySpan(file(), span);
}

settings::MqttSettings Settings::mqtt(const QString& portName) const {
    return settings::readMqtt(file(), portName);
}

settings::MetricsSettings Settings::metrics() const {
    return settings::readMetrics(file());
}

settings::MqttSettings Settings::storedMqtt(bool* passwordUnreadable) const {
    return settings::readStoredMqtt(file(), passwordUnreadable);
}

void Settings::setMqtt(const settings::MqttSettings& mqtt, const settings::MqttSettings& before) {
    settings::writeMqtt(file(), mqtt, &before);
}

void Settings::setMetrics(const settings::MetricsSettings& metrics,
                          const settings::MetricsSettings& before) {
    settings::writeMetrics(file(), metrics, &before);
}
