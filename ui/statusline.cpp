#include "ui/statusline.h"
#include "common/globals.h"
#include <QLabel>
#include <cstdlib>

namespace {
NowProvider& statusClock() {
    static NowProvider c;
    return c;
}
} // namespace

void SetStatusClock(NowProvider now) {
    statusClock() = std::move(now);
}

QDateTime StatusNow() {
    return statusClock() ? statusClock()() : QDateTime::currentDateTime();
}

QString LastUpdateText(bool uploaded, const QDateTime& lastUpload, const QDateTime& now) {
    if (!uploaded)
        return QStringLiteral("Last update : N/A");
    // Milliseconds first, so the seconds are truncated, not rounded.
    const qint64 seconds = std::llabs(lastUpload.msecsTo(now)) / 1000;
    return QStringLiteral("Last update ") + QString::number(seconds) +
           QStringLiteral(" seconds ago");
}

void Timer2Timer(QLabel& sPanel4) {
    const QString text = LastUpdateText(Uploaded, LastUpload, StatusNow());
    if (sPanel4.text() != text)
        sPanel4.setText(text);
}
