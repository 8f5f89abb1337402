#include "ui/integrationsdialog.h"
#include "common/handlerguard.h"
#include "settings/fieldwrites.h"
#include "settings/settings.h"
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

IntegrationsDialog::IntegrationsDialog(Settings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("integrationsDialog"));
    setWindowTitle(QStringLiteral("Integrations"));
    setMinimumWidth(360); // room for the paths and prefixes
    fieldWrites = new settings::FieldWrites(this);
    fieldWrites->setObjectName(QStringLiteral("fieldWrites"));
    applyTimer.setObjectName(QStringLiteral("applyTimer"));
    applyTimer.setSingleShot(true);
    applyTimer.setInterval(settings::FieldWrites::kPauseMs);
    connect(&applyTimer, &QTimer::timeout, this, &IntegrationsDialog::changed);

    auto* layout = new QVBoxLayout(this);
    auto* mqtt = new QGroupBox(QStringLiteral("MQTT"), this);
    auto* mqttForm = new QFormLayout(mqtt);
    mqttEnabledBox = new QCheckBox(QStringLiteral("Publish to an MQTT broker"), mqtt);
    mqttEnabledBox->setObjectName(QStringLiteral("mqttEnabledBox"));
    connect(mqttEnabledBox, &QCheckBox::toggled, this, &IntegrationsDialog::saveMqtt);
    mqttForm->addRow(mqttEnabledBox);
    mqttHostEdit = textEdit(QStringLiteral("mqttHostEdit"), &IntegrationsDialog::saveMqtt);
    mqttForm->addRow(QStringLiteral("Broker:"), mqttHostEdit);
    mqttPortBox = portBox(QStringLiteral("mqttPortBox"), &IntegrationsDialog::saveMqtt);
    mqttForm->addRow(QStringLiteral("Port:"), mqttPortBox);
    mqttUserEdit = textEdit(QStringLiteral("mqttUserEdit"), &IntegrationsDialog::saveMqtt);
    mqttUserEdit->setPlaceholderText(QStringLiteral("none"));
    mqttForm->addRow(QStringLiteral("User:"), mqttUserEdit);
    mqttPasswordEdit = textEdit(QStringLiteral("mqttPasswordEdit"), &IntegrationsDialog::saveMqtt);
    mqttPasswordEdit->setEchoMode(QLineEdit::Password);
    connect(mqttPasswordEdit, &QLineEdit::textEdited, this,
            [this] { mqttPasswordEdit->setPlaceholderText(QStringLiteral("none")); });
    mqttForm->addRow(QStringLiteral("Password:"), mqttPasswordEdit);
    mqttTlsBox = new QCheckBox(QStringLiteral("TLS"), mqtt);
    mqttTlsBox->setObjectName(QStringLiteral("mqttTlsBox"));
    connect(mqttTlsBox, &QCheckBox::toggled, this, &IntegrationsDialog::saveMqtt);
    mqttForm->addRow(mqttTlsBox);
    mqttCaFileEdit = textEdit(QStringLiteral("mqttCaFileEdit"), &IntegrationsDialog::saveMqtt);
    mqttCaFileEdit->setPlaceholderText(QStringLiteral("the system's certificates"));
    mqttForm->addRow(QStringLiteral("CA file:"), mqttCaFileEdit);
    mqttPrefixEdit = textEdit(QStringLiteral("mqttPrefixEdit"), &IntegrationsDialog::saveMqtt);
    mqttForm->addRow(QStringLiteral("Topic prefix:"), mqttPrefixEdit);
    mqttDiscoveryEdit =
        textEdit(QStringLiteral("mqttDiscoveryEdit"), &IntegrationsDialog::saveMqtt);
    mqttDiscoveryEdit->setPlaceholderText(QStringLiteral("no discovery"));
    mqttDiscoveryEdit->setToolTip(QStringLiteral("Home Assistant's discovery prefix"));
    mqttForm->addRow(QStringLiteral("Discovery prefix:"), mqttDiscoveryEdit);
    layout->addWidget(mqtt);

    auto* metrics = new QGroupBox(QStringLiteral("Prometheus metrics"), this);
    auto* metricsForm = new QFormLayout(metrics);
    metricsEnabledBox = new QCheckBox(QStringLiteral("Serve /metrics"), metrics);
    metricsEnabledBox->setObjectName(QStringLiteral("metricsEnabledBox"));
    connect(metricsEnabledBox, &QCheckBox::toggled, this, &IntegrationsDialog::saveMetrics);
    metricsForm->addRow(metricsEnabledBox);
    metricsAddressEdit =
        textEdit(QStringLiteral("metricsAddressEdit"), &IntegrationsDialog::saveMetrics);
    metricsAddressEdit->setPlaceholderText(QStringLiteral("every address"));
    metricsForm->addRow(QStringLiteral("Address:"), metricsAddressEdit);
    metricsPortBox = portBox(QStringLiteral("metricsPortBox"), &IntegrationsDialog::saveMetrics);
    metricsForm->addRow(QStringLiteral("Port:"), metricsPortBox);
    layout->addWidget(metrics);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // As the window's fields: a refused write's box waits until the keyboard has left the
    // fields, or comes at close.
    connect(fieldWrites, &settings::FieldWrites::refusalDue, this, [this] {
        if (!isTypingInAField())
            runGuarded([this] { fieldWrites->showRefusal(); });
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == this && !isTypingInAField() && fieldWrites->refusalWaiting())
            runGuarded([this] { fieldWrites->showRefusal(); });
    });
}

QLineEdit* IntegrationsDialog::textEdit(const QString& name, void (IntegrationsDialog::*save)()) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    // textChanged: a paste that carried a line break comes back here without it.
    connect(edit, &QLineEdit::textChanged, this, [this, edit, save] {
        const QString line = settings::withoutLineBreaks(edit->text());
        if (line != edit->text()) {
            edit->setText(line);
            return;
        }
        (this->*save)();
    });
    return edit;
}

QSpinBox* IntegrationsDialog::portBox(const QString& name, void (IntegrationsDialog::*save)()) {
    auto* box = new QSpinBox(this);
    box->setObjectName(name);
    box->setRange(1, 65535);
    connect(box, &QSpinBox::valueChanged, this, save);
    return box;
}

void IntegrationsDialog::load() {
    // What was typed while the file refused it stays shown: it is written with the next change.
    if (fieldWrites->failing())
        return;
    bool unreadable = false;
    storedMqtt_ = settings_.storedMqtt(&unreadable);
    storedMetrics_ = settings_.metrics();
    const settings::MqttSettings& m = storedMqtt_;
    loading_ = true;
    mqttEnabledBox->setChecked(m.enabled);
    mqttHostEdit->setText(m.host);
    mqttPortBox->setValue(m.port);
    mqttUserEdit->setText(m.user);
    // An unreadable password (a locked keyring) shows empty and stays stored as it is until
    // one is typed.
    mqttPasswordEdit->setText(m.password);
    mqttPasswordEdit->setPlaceholderText(unreadable ? QStringLiteral("stored, unreadable now")
                                                    : QStringLiteral("none"));
    mqttTlsBox->setChecked(m.tls);
    mqttCaFileEdit->setText(m.caFile);
    mqttPrefixEdit->setText(m.prefix);
    mqttPrefixEdit->setPlaceholderText(settings::defaultMqttPrefix(settings_.port()));
    mqttDiscoveryEdit->setText(m.discovery);
    metricsEnabledBox->setChecked(storedMetrics_.enabled);
    metricsAddressEdit->setText(storedMetrics_.address);
    metricsPortBox->setValue(storedMetrics_.port);
    loading_ = false;
}

settings::MqttSettings IntegrationsDialog::shownMqtt() const {
    settings::MqttSettings m;
    m.enabled = mqttEnabledBox->isChecked();
    m.host = mqttHostEdit->text().trimmed();
    m.port = std::uint16_t(mqttPortBox->value());
    m.user = mqttUserEdit->text();
    m.password = mqttPasswordEdit->text();
    m.tls = mqttTlsBox->isChecked();
    m.caFile = mqttCaFileEdit->text().trimmed();
    m.prefix = mqttPrefixEdit->text().trimmed();
    m.discovery = mqttDiscoveryEdit->text().trimmed();
    return m;
}

settings::MetricsSettings IntegrationsDialog::shownMetrics() const {
    settings::MetricsSettings m;
    m.enabled = metricsEnabledBox->isChecked();
    m.address = metricsAddressEdit->text().trimmed();
    m.port = std::uint16_t(metricsPortBox->value());
    return m;
}

// The write reads the controls when it runs, so a write retried after a refusal stores what is
// shown then; only what differs from the file is written.
void IntegrationsDialog::saveMqtt() {
    if (loading_)
        return;
    runGuarded([this] {
        fieldWrites->write(QStringLiteral("mqtt"), [this] {
            if (!settings_.isOpen())
                return;
            const settings::MqttSettings shown = shownMqtt();
            settings_.setMqtt(shown, storedMqtt_);
            storedMqtt_ = shown;
            saved();
        });
    });
}

void IntegrationsDialog::saveMetrics() {
    if (loading_)
        return;
    runGuarded([this] {
        fieldWrites->write(QStringLiteral("metrics"), [this] {
            if (!settings_.isOpen())
                return;
            const settings::MetricsSettings shown = shownMetrics();
            settings_.setMetrics(shown, storedMetrics_);
            storedMetrics_ = shown;
            saved();
        });
    });
}

void IntegrationsDialog::saved() {
    applyTimer.start();
}

bool IntegrationsDialog::isTypingInAField() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == this &&
           (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QSpinBox*>(focus) ||
            qobject_cast<const QSpinBox*>(focus->parentWidget()));
}

void IntegrationsDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    runGuarded([this] { fieldWrites->flush(); });
    if (applyTimer.isActive()) {
        applyTimer.stop();
        emit changed();
    }
}
