#include "ui/portcheck.h"
#include "buildconfig.h"
#include "common/boxes.h"
#include "device/readingcycle.h"
#include "ui/busycursor.h"

QString portCheckFailureText() {
    return QStringLiteral("Unable to communicate on selected port, please select correct port.") +
           QStringLiteral("\r\n\r\n") +
           QStringLiteral("Be sure to download needed drives from the manufacturer of the Radex "
                          "ONE geiger counter : ") +
           QStringLiteral(HALVEX_MANUFACTURER_URL);
}

void onCheckPortClicked(RadexLink& radex) {
    bool answered = false;
    {
        const BusyCursor busy; // not over the box that follows
        answered = !runReadingCycle(radex).isEmpty();
    }
    if (answered)
        informationBox(QStringLiteral("The port is configured correctly."));
    else
        errorBox(portCheckFailureText());
}
