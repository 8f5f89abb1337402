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
    QCheckBox* uploadSwitch = nullptr;
    QComboBox* portCombo = nullptr;
    QLineEdit* userEdit = nullptr;
    QLabel* countPanel = nullptr;
    platform::Timer* submissionTimer = nullptr;
    RadexLink* radex = nullptr;
    SubmissionLink* submission = nullptr;
};

inline const QString kPortNotSelectedText = QStringLiteral(
    "COM port was not selected, please select the correct port in \"settings\" tab.");
inline const QString kUserNotSetText =
    QStringLiteral("User name or password was not set, please correct it in \"settings\" tab.");

// submissionTimer's period for a stored interval in seconds. The dialog stores only 30 to 600; a
// hand-edited value is used as it comes, except that a negative one never ticks (like 0) and
// one beyond the timer's range runs at the longest period the timer has.
std::int64_t submissionPeriodMs(std::int32_t seconds);

// Runs after every change of the switch's state, also one made from code. A failed test turns
// the switch off, which runs this again, nested, before the outer run goes on.
void onUploadSwitchToggled(UploadSwitchLink& link);

// One reading, and the submission of its count; a failed reading submits nothing and says so.
void readingStep(UploadSwitchLink& link);
void onSubmissionTimeout(UploadSwitchLink& link);
