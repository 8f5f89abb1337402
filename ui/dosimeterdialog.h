#pragma once
#include "device/radexframes.h"
#include <QDialog>
#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class Radex;

// The dosimeter's own settings: its alarm flags and threshold, read from the device when the
// dialog opens and written back on "Write", then read back to confirm; and the reset of its
// accumulated dose. Every request goes through the runner, which runs it between reading
// cycles; a refusal or silence is a box, never a lost reading.
class DosimeterDialog : public QDialog {
    Q_OBJECT
public:
    using Runner = std::function<void(std::function<void()> request)>;
    DosimeterDialog(Radex& radex, Runner runner, QWidget* parent = nullptr);

    // Reads the identity (when not known yet) and the settings, and shows them.
    void load();
    DeviceSettings shown() const;

private slots:
    void write();
    void resetDose();

private:
    void showSettings(const DeviceSettings& settings);
    void showIdentity();
    void setEditable(bool editable);

    Radex& radex_;
    Runner runner_;
    QLabel* identityLabel;
    QCheckBox* vibrationBox;
    QCheckBox* soundBox;
    QDoubleSpinBox* thresholdBox;
    QPushButton* writeButton;
    QPushButton* resetDoseButton;
};
