#include "ui/statusline.h"
#include "service/uploader.h"
#include <QLabel>
#include <cstdlib>

namespace {
NowProvider& statusClock() {
    static NowProvider c;
    return c;
}
} // namespace

void setStatusClock(NowProvider now) {
    statusClock() = std::move(now);
}

QDateTime statusNow() {
    return statusClock() ? statusClock()() : QDateTime::currentDateTime();
}

QString lastUpdateText(bool uploaded, const QDateTime& lastUpload, const QDateTime& now) {
    if (!uploaded)
        return QStringLiteral("Last update : N/A");
    // Milliseconds first, so the seconds are truncated, not rounded.
    const qint64 seconds = std::llabs(lastUpload.msecsTo(now)) / 1000;
    return QStringLiteral("Last update ") + QString::number(seconds) +
           QStringLiteral(" seconds ago");
}

void onStatusTimeout(QLabel& lastUpdatePanel, const Uploader& uploader) {
    const QString text =
        lastUpdateText(uploader.isConfirmed(), uploader.lastUploadTime(), statusNow());
    if (lastUpdatePanel.text() != text)
        lastUpdatePanel.setText(text);
}
