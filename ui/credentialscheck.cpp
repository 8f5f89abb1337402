#include "ui/credentialscheck.h"
#include "common/boxes.h"
#include "device/readingcycle.h"
#include "service/submission.h"
#include "ui/busycursor.h"
#include "ui/portcheck.h"

void onCheckCredentialsClicked(RadexLink& radex, SubmissionLink& submission) {
    std::optional<Count> reading;
    {
        const BusyCursor busy;
        reading = readDevice(radex).reading;
    }
    if (!reading) {
        errorBox(portCheckFailureText());
        return;
    }
    submitForCredentialsCheck(submission, *reading);
}
