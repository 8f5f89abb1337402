#include "ui/credentialscheck.h"
#include "common/boxes.h"
#include "device/radex.h"
#include "service/uploader.h"
#include "ui/busycursor.h"
#include "ui/portcheck.h"

void onCheckCredentialsClicked(Radex& radex, Uploader& uploader) {
    ReadingOutcome outcome;
    {
        const BusyCursor busy;
        outcome = radex.read();
    }
    if (!outcome.reading || !outcome.made) {
        errorBox(portCheckFailureText());
        return;
    }
    uploader.submitForCredentialsCheck(*outcome.made);
}
