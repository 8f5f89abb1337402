#pragma once
#include "settings/integrationkeys.h"
#include <QDialog>
#include <QTimer>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class Settings;
namespace settings {
class FieldWrites;
}

// Sections MQTT and METRICS of config.cfg: the broker and what is published, and the Prometheus
// endpoint. Every change is saved at once, like the window's fields, the broker's password
// protected like pwd and only ever shown masked; a refused write is told as the window tells
// its fields'. What was saved takes effect (changed()) once typing pauses, or at close.
class IntegrationsDialog : public QDialog {
    Q_OBJECT
public:
    IntegrationsDialog(Settings& settings, QWidget* parent = nullptr);

    // Shows what the file holds now (another program may have changed it). The prefix shows
    // empty while it is the default, which the field shows greyed.
    void load();
    settings::MqttSettings shownMqtt() const;
    settings::MetricsSettings shownMetrics() const;

signals:
    // What was saved is to take effect: a pause after the last change, or the dialog closed.
    void changed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void saveMqtt();
    void saveMetrics();
    void saved();
    bool isTypingInAField() const;
    QLineEdit* textEdit(const QString& name, void (IntegrationsDialog::*save)());
    QSpinBox* portBox(const QString& name, void (IntegrationsDialog::*save)());

    Settings& settings_;
    QCheckBox* mqttEnabledBox;
    QLineEdit* mqttHostEdit;
    QSpinBox* mqttPortBox;
    QLineEdit* mqttUserEdit;
    QLineEdit* mqttPasswordEdit; // masked
    QCheckBox* mqttTlsBox;
    QLineEdit* mqttCaFileEdit;
    QLineEdit* mqttPrefixEdit;
    QLineEdit* mqttDiscoveryEdit;
    QCheckBox* metricsEnabledBox;
    QLineEdit* metricsAddressEdit;
    QSpinBox* metricsPortBox;
    settings::FieldWrites* fieldWrites;
    QTimer applyTimer;                        // the pause after the last change
    settings::MqttSettings storedMqtt_;       // what the file holds, as far as this dialog knows
    settings::MetricsSettings storedMetrics_; // likewise
    bool loading_ = false;
};
