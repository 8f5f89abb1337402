#pragma once
#include <QString>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
struct RadexLink;
struct SubmissionLink;
namespace platform {
class Timer;
}

// What the upload switch uses of the main window.
struct UploadSwitchLink {
    QCheckBox* sCheckBox1 = nullptr;
    QComboBox* ComboBox_PORT = nullptr;
    QLineEdit* sEdit1 = nullptr;
    QLabel* sPanel2 = nullptr;
    platform::Timer* Timer1 = nullptr;
    RadexLink* radex = nullptr;
    SubmissionLink* submission = nullptr;
};

inline const QString kPortNotSelectedText = QStringLiteral(
    "COM port was not selected, please select the correct port in \"settings\" tab.");
inline const QString kUserNotSetText =
    QStringLiteral("User name or password was not set, please correct it in \"settings\" tab.");

// Timer1's period for a stored interval in seconds. The dialog stores only 30 to 600; a
// hand-edited value is used as it comes, except that a negative one never ticks (like 0) and
// one beyond the timer's range runs at the longest period the timer has.
std::int64_t Timer1Period(std::int32_t seconds);

// Runs after every change of the switch's state, also one made from code. A failed test turns
// the switch off, which runs this again, nested, before the outer run goes on.
void sCheckBox1Click(UploadSwitchLink& link);

// One reading and one submission of CPM, whether or not the reading succeeded.
void ReadingStep(UploadSwitchLink& link);
void Timer1Timer(UploadSwitchLink& link);
