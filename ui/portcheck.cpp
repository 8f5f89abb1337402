#include "ui/portcheck.h"
#include "buildconfig.h"
#include "common/messagebox.h"
#include "device/readingcycle.h"

QString PortCheckFailureText() {
    return QStringLiteral("Unable to communicate on selected port, please select correct port.") +
           QStringLiteral("\r\n\r\n") +
           QStringLiteral("Be sure to download needed drives from the manufacturer of the Radex "
                          "ONE geiger counter : ") +
           QStringLiteral(HALVEX_MANUFACTURER_URL);
}

void sSpeedButton1Click(RadexLink& radex) {
    if (!GetRadexData(radex).isEmpty())
        InformationBox(QStringLiteral("The port is configured correctly."));
    else
        ErrorBox(PortCheckFailureText());
}
