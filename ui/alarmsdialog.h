#pragma once
#include "settings/alarmsettings.h"
#include <QDialog>

class QLineEdit;
class QSpinBox;
class Settings;

// The health checks' limits, the dose-rate alarm and the alarm command, as section ALARMS of
// config.cfg holds them. Every change is saved at once, like the window's fields.
class AlarmsDialog : public QDialog {
    Q_OBJECT
public:
    AlarmsDialog(Settings& settings, QWidget* parent = nullptr);

    // Shows what the file holds now (another program may have changed it).
    void load();
    settings::AlarmSettings shown() const;

signals:
    void saved(const settings::AlarmSettings& alarms);

private slots:
    void save();

private:
    QSpinBox* countBox(const QString& name, int minimum, const QString& offText);
    QLineEdit* levelEdit(const QString& name, const QString& emptyText);

    Settings& settings_;
    QSpinBox* silentPeriodsBox;
    QSpinBox* unconfirmedPeriodsBox;
    QSpinBox* frozenReadingsBox;
    QLineEdit* thresholdEdit;
    QLineEdit* thresholdClearEdit;
    QSpinBox* thresholdReadingsBox;
    QLineEdit* commandEdit;
    bool loading_ = false;
};
