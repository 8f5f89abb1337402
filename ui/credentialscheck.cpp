#include "ui/credentialscheck.h"
#include "common/boxes.h"
#include "device/readingcycle.h"
#include "service/history/historyrecord.h"
#include "service/submission.h"
#include "ui/busycursor.h"
#include "ui/portcheck.h"

void onCheckCredentialsClicked(RadexLink& radex, SubmissionLink& submission) {
    ReadingOutcome outcome;
    {
        const BusyCursor busy;
        outcome = readDevice(radex);
    }
    if (!outcome.reading) {
        errorBox(portCheckFailureText());
        return;
    }
    recordSubmittedReading(outcome.made, *submission.fetch);
    submitForCredentialsCheck(submission, *outcome.reading);
}
