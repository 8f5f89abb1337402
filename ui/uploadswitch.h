#pragma once
#include "service/uploading.h"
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

// Runs after every change of the switch's state, also one made from code. A failed test turns
// the switch off, which runs this again, nested, before the outer run goes on.
void onUploadSwitchToggled(UploadSwitchLink& link);

// One reading, and the submission of its count; a failed reading submits nothing and says so.
void readingStep(UploadSwitchLink& link);
void onSubmissionTimeout(UploadSwitchLink& link);
