#include "ui/alarmsdialog.h"
#include "common/handlerguard.h"
#include "settings/settings.h"
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>

namespace {
QString levelText(const std::optional<double>& v) {
    return v ? QString::number(*v, 'g', 6) : QString();
}
std::optional<double> levelOf(const QLineEdit* edit) {
    bool ok = false;
    const double v = QLocale::c().toDouble(edit->text().trimmed(), &ok);
    return ok && v >= 0 ? std::optional<double>(v) : std::nullopt;
}
} // namespace

AlarmsDialog::AlarmsDialog(Settings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("alarmsDialog"));
    setWindowTitle(QStringLiteral("Alarms"));
    auto* form = new QFormLayout(this);
    silentPeriodsBox = countBox(QStringLiteral("silentPeriodsBox"), 0, QStringLiteral("off"));
    form->addRow(QStringLiteral("Dosimeter silent after (periods):"), silentPeriodsBox);
    unconfirmedPeriodsBox =
        countBox(QStringLiteral("unconfirmedPeriodsBox"), 0, QStringLiteral("off"));
    form->addRow(QStringLiteral("No confirmed upload after (periods):"), unconfirmedPeriodsBox);
    frozenReadingsBox = countBox(QStringLiteral("frozenReadingsBox"), 0, QStringLiteral("off"));
    form->addRow(QStringLiteral("Values frozen after (readings):"), frozenReadingsBox);
    thresholdEdit = levelEdit(QStringLiteral("thresholdEdit"), QStringLiteral("off"));
    form->addRow(QStringLiteral("Dose-rate alarm at (µSv/h):"), thresholdEdit);
    thresholdClearEdit =
        levelEdit(QStringLiteral("thresholdClearEdit"), QStringLiteral("the alarm level"));
    form->addRow(QStringLiteral("Cleared below (µSv/h):"), thresholdClearEdit);
    thresholdReadingsBox = countBox(QStringLiteral("thresholdReadingsBox"), 1, QString());
    form->addRow(QStringLiteral("For (readings in a row):"), thresholdReadingsBox);
    commandEdit = new QLineEdit(this);
    commandEdit->setObjectName(QStringLiteral("commandEdit"));
    commandEdit->setPlaceholderText(QStringLiteral("none"));
    commandEdit->setToolTip(QStringLiteral(
        "Run at every alarm, without a shell: words split at blanks, \"double quotes\" keep "
        "blanks. It gets HALVEX_ALARM, HALVEX_ALARM_STATE, HALVEX_CPM and HALVEX_DOSE_RATE."));
    connect(commandEdit, &QLineEdit::textEdited, this, &AlarmsDialog::save);
    form->addRow(QStringLiteral("Command:"), commandEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

QSpinBox* AlarmsDialog::countBox(const QString& name, int minimum, const QString& offText) {
    auto* box = new QSpinBox(this);
    box->setObjectName(name);
    box->setRange(minimum, 100000);
    if (!offText.isEmpty())
        box->setSpecialValueText(offText);
    connect(box, &QSpinBox::valueChanged, this, &AlarmsDialog::save);
    return box;
}

QLineEdit* AlarmsDialog::levelEdit(const QString& name, const QString& emptyText) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setPlaceholderText(emptyText);
    auto* valid = new QDoubleValidator(0, 100000, 2, edit);
    valid->setLocale(QLocale::c());
    valid->setNotation(QDoubleValidator::StandardNotation);
    edit->setValidator(valid);
    connect(edit, &QLineEdit::textEdited, this, &AlarmsDialog::save);
    return edit;
}

void AlarmsDialog::load() {
    const settings::AlarmSettings a = settings_.alarms();
    loading_ = true;
    silentPeriodsBox->setValue(a.silentPeriods);
    unconfirmedPeriodsBox->setValue(a.unconfirmedPeriods);
    frozenReadingsBox->setValue(a.frozenReadings);
    thresholdEdit->setText(levelText(a.threshold));
    thresholdClearEdit->setText(levelText(a.thresholdClear));
    thresholdReadingsBox->setValue(a.thresholdReadings);
    commandEdit->setText(a.command);
    loading_ = false;
}

settings::AlarmSettings AlarmsDialog::shown() const {
    settings::AlarmSettings a;
    a.silentPeriods = silentPeriodsBox->value();
    a.unconfirmedPeriods = unconfirmedPeriodsBox->value();
    a.frozenReadings = frozenReadingsBox->value();
    a.threshold = levelOf(thresholdEdit);
    a.thresholdClear = levelOf(thresholdClearEdit);
    a.thresholdReadings = thresholdReadingsBox->value();
    a.command = commandEdit->text().trimmed();
    return a;
}

void AlarmsDialog::save() {
    if (loading_ || !settings_.isOpen())
        return;
    runGuarded([this] {
        const settings::AlarmSettings a = shown();
        settings_.setAlarms(a);
        emit saved(a);
    });
}
