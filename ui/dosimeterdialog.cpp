#include "ui/dosimeterdialog.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/handlerguard.h"
#include "device/radex.h"
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <cmath>

DosimeterDialog::DosimeterDialog(Radex& radex, Runner runner, QWidget* parent)
    : QDialog(parent), radex_(radex), runner_(std::move(runner)) {
    setObjectName(QStringLiteral("dosimeterDialog"));
    setWindowTitle(QStringLiteral("Dosimeter"));
    auto* form = new QFormLayout(this);
    identityLabel = new QLabel(this);
    identityLabel->setObjectName(QStringLiteral("identityLabel"));
    identityLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(identityLabel);
    vibrationBox = new QCheckBox(QStringLiteral("Vibration"), this);
    vibrationBox->setObjectName(QStringLiteral("vibrationBox"));
    soundBox = new QCheckBox(QStringLiteral("Sound"), this);
    soundBox->setObjectName(QStringLiteral("soundBox"));
    form->addRow(QStringLiteral("Alarm by:"), vibrationBox);
    form->addRow(QString(), soundBox);
    thresholdBox = new QDoubleSpinBox(this);
    thresholdBox->setObjectName(QStringLiteral("thresholdBox"));
    thresholdBox->setDecimals(2);
    thresholdBox->setRange(kLeastThreshold / 100.0, kMostThreshold / 100.0);
    thresholdBox->setSingleStep(0.01);
    form->addRow(QStringLiteral("Alarm at (µSv/h):"), thresholdBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    writeButton = buttons->addButton(QStringLiteral("Write"), QDialogButtonBox::ApplyRole);
    writeButton->setObjectName(QStringLiteral("writeButton"));
    resetDoseButton =
        buttons->addButton(QStringLiteral("Reset accumulated dose…"), QDialogButtonBox::ResetRole);
    resetDoseButton->setObjectName(QStringLiteral("resetDoseButton"));
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(writeButton, &QPushButton::clicked, this, [this] { runGuarded([this] { write(); }); });
    connect(resetDoseButton, &QPushButton::clicked, this,
            [this] { runGuarded([this] { resetDose(); }); });
    form->addRow(buttons);
    setEditable(false);
}

void DosimeterDialog::setEditable(bool editable) {
    for (QWidget* w : {static_cast<QWidget*>(vibrationBox), static_cast<QWidget*>(soundBox),
                       static_cast<QWidget*>(thresholdBox), static_cast<QWidget*>(writeButton)})
        w->setEnabled(editable);
}

void DosimeterDialog::showIdentity() {
    const std::optional<DeviceIdentity>& identity = radex_.identity();
    identityLabel->setText(identity ? identityText(*identity)
                                    : QStringLiteral("Radex ONE, serial number not read"));
}

void DosimeterDialog::showSettings(const DeviceSettings& s) {
    vibrationBox->setChecked(s.vibration);
    soundBox->setChecked(s.sound);
    thresholdBox->setValue(s.threshold / 100.0);
}

DeviceSettings DosimeterDialog::shown() const {
    DeviceSettings s;
    s.vibration = vibrationBox->isChecked();
    s.sound = soundBox->isChecked();
    s.threshold = static_cast<std::uint32_t>(std::lround(thresholdBox->value() * 100));
    return s;
}

void DosimeterDialog::load() {
    showIdentity();
    setEditable(false);
    runner_([this] {
        if (!radex_.identity())
            radex_.requestIdentity(); // its log line says what it found
        showIdentity();
        const DeviceAnswer<DeviceSettings> read = radex_.readSettings();
        if (!read.done() || !read.value) {
            errorBox(QStringLiteral("Could not read the dosimeter's settings. ") +
                     requestStatusText(read));
            return;
        }
        showSettings(*read.value);
        setEditable(true);
    });
}

void DosimeterDialog::write() {
    const DeviceSettings wanted = shown();
    runner_([this, wanted] {
        const DeviceAnswer<DeviceSettings> written = radex_.writeSettings(wanted);
        if (written.value)
            showSettings(*written.value); // what the device holds now, as read back
        if (written.done()) {
            addLog(QStringLiteral("[INFO] Dosimeter settings written. ") + settingsText(wanted));
            return;
        }
        addLog(QStringLiteral("[ERROR] Dosimeter settings not written: ") +
               requestStatusText(written));
        errorBox(QStringLiteral("The dosimeter's settings were not written. ") +
                 requestStatusText(written) +
                 (written.value ? QStringLiteral(" It holds now: ") + settingsText(*written.value) +
                                      QLatin1Char('.')
                                : QString()));
    });
}

void DosimeterDialog::resetDose() {
    if (!questionBox(QStringLiteral("Reset the dosimeter's accumulated dose to zero?")))
        return;
    runner_([this] {
        const RequestResult reset = radex_.resetDose();
        if (reset.done()) {
            addLog(QStringLiteral("[INFO] Accumulated dose reset on the dosimeter."));
            return;
        }
        addLog(QStringLiteral("[ERROR] Accumulated dose not reset: ") + requestStatusText(reset));
        errorBox(QStringLiteral("The accumulated dose was not reset. ") + requestStatusText(reset));
    });
}
