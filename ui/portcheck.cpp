#include "ui/portcheck.h"
#include "buildconfig.h"
#include "common/boxes.h"
#include "device/radex.h"
#include "service/history/historyrecord.h"
#include "ui/busycursor.h"

QString portCheckFailureText() {
    return QStringLiteral("Unable to communicate on selected port, please select correct port.") +
           QStringLiteral("\r\n\r\n") +
           QStringLiteral("Be sure to download needed drives from the manufacturer of the Radex "
                          "ONE geiger counter : ") +
           QStringLiteral(HALVEX_MANUFACTURER_URL);
}

void onCheckPortClicked(Radex& radex) {
    ReadingOutcome outcome;
    {
        const BusyCursor busy; // not over the box that follows
        outcome = radex.read();
    }
    recordReading(outcome.made);
    if (!outcome.text.isEmpty())
        informationBox(QStringLiteral("The port is configured correctly."));
    else
        errorBox(portCheckFailureText());
}
