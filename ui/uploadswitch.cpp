#include "ui/uploadswitch.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/globals.h"
#include "device/readingcycle.h"
#include "platform/timer/timer.h"
#include "service/history/historyrecord.h"
#include "service/submission.h"
#include "settings/settingskeys.h"
#include "ui/busycursor.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

std::int64_t submissionPeriodMs(std::int32_t seconds) {
    const std::int64_t ms = std::int64_t(seconds) * 1000;
    return std::clamp<std::int64_t>(ms, 0, platform::Timer::kMaxInterval);
}

void onUploadSwitchToggled(UploadSwitchLink& link) {
    if (link.uploadSwitch->isChecked() && link.portCombo->currentText().isEmpty()) {
        informationBox(kPortNotSelectedText);
        link.uploadSwitch->setChecked(false);
    }
    if (link.uploadSwitch->isChecked() && link.userEdit->text() == settings::kUserPlaceholder) {
        informationBox(kUserNotSetText);
        link.uploadSwitch->setChecked(false);
    }
    link.submissionTimer->setInterval(
        submissionPeriodMs(settings::readIntervalAtSwitch(*settingsFile)));
    // Started before the reading, so the first tick comes one full period after switching on.
    link.submissionTimer->setEnabled(link.uploadSwitch->isChecked());
    if (link.uploadSwitch->isChecked())
        readingStep(link);
}

void readingStep(UploadSwitchLink& link) {
    ReadingOutcome outcome;
    {
        const BusyCursor busy;
        outcome = readDevice(*link.radex);
    }
    link.countPanel->setText(QString::number(lastCount));
    // Only a count this cycle read goes out: never the last one again, never a 0 nobody read.
    if (outcome.reading) {
        recordSubmittedReading(outcome.made, *link.submission->fetch);
        uploadCount(*link.submission, *outcome.reading);
    } else {
        addLog(QStringLiteral("[ERROR] No reading, nothing submitted."));
    }
}

void onSubmissionTimeout(UploadSwitchLink& link) {
    readingStep(link);
}
