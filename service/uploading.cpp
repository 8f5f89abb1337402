#include "service/uploading.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/globals.h"
#include "device/readingcycle.h"
#include "platform/http/httpfetch.h"
#include "platform/timer/timer.h"
#include "service/history/historyrecord.h"
#include "service/submission.h"
#include "service/uploadoutcome.h"
#include "settings/settingskeys.h"
#include <algorithm>

std::int64_t submissionPeriodMs(std::int32_t seconds) {
    const std::int64_t ms = std::int64_t(seconds) * 1000;
    return std::clamp<std::int64_t>(ms, 0, platform::Timer::kMaxInterval);
}

void onUploadingChanged(UploadingLink& link) {
    if (link.isOn() && link.chosenPort().isEmpty()) {
        informationBox(kPortNotSelectedText);
        link.setOn(false);
    }
    if (link.isOn() && link.userName() == settings::kUserPlaceholder) {
        informationBox(kUserNotSetText);
        link.setOn(false);
    }
    link.submissionTimer->setInterval(
        submissionPeriodMs(settings::readIntervalAtSwitch(*settingsFile)));
    // Started before the reading, so the first tick comes one full period after switching on.
    link.submissionTimer->setEnabled(link.isOn());
    if (link.isOn())
        readingStep(link);
}

void readingStep(UploadingLink& link) {
    ReadingOutcome outcome;
    const auto read = [&] { outcome = readDevice(*link.radex); };
    if (link.whileReading)
        link.whileReading(read);
    else
        read();
    if (link.ending && link.ending())
        return;
    if (link.showCount)
        link.showCount(lastCount);
    // Only a count this cycle read goes out: never the last one again, never a 0 nobody read.
    if (outcome.reading) {
        reportUploadOutcome(UploadOutcome::ReadingMade);
        recordSubmittedReading(outcome.made, *link.submission->fetch);
        uploadCount(*link.submission, *outcome.reading);
    } else {
        addLog(QStringLiteral("[ERROR] No reading, nothing submitted."));
        reportUploadOutcome(outcome.deviceMissing ? UploadOutcome::DeviceMissing
                                                  : UploadOutcome::ReadingFailed);
    }
}

void prepareFetch(platform::HttpFetch& fetch) {
    platform::HttpFetch::Options& options = fetch.options();
    options.agent = QStringLiteral("Radex ONE - Halvex interface by Zeltor");
    options.acceptTypes = QStringLiteral("*/*");
    options.useCache = false;
}
