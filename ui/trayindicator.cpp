#include "ui/trayindicator.h"
#include "common/addlog.h"
#include "common/program.h"
#include "platform/desktop/skin.h"
#include "platform/desktop/trayicon.h"

QString trayHintText(const QString& port, const QString& count, const QDateTime& now) {
    return QStringLiteral("Halvex (Radex ONE @ ") + port + QStringLiteral(")") +
           QStringLiteral("\r\n") + QStringLiteral("CPM:") + count + QStringLiteral("\r\n") +
           QStringLiteral("Last update: ") + logTimestamp(now);
}

TrayIndicator::TrayIndicator(platform::TrayIcon& tray, QObject* parent)
    : QObject(parent), tray_(tray) {
    showState();
}

void TrayIndicator::setUploading(bool on) {
    if (on && !uploading_)
        health_ = State::Waiting; // nothing is known of this run yet
    uploading_ = on;
    showState();
}

void TrayIndicator::onUploadOutcome(UploadOutcome outcome) {
    if (!uploading_)
        return;
    switch (outcome) {
    case UploadOutcome::ReadingMade:
        // The device is back; whether uploading works again, the answer tells.
        if (health_ == State::DeviceMissing)
            health_ = State::Waiting;
        break;
    case UploadOutcome::DeviceMissing:
        health_ = State::DeviceMissing;
        beginFailing(kDeviceMissingText);
        break;
    case UploadOutcome::ReadingFailed:
        health_ = State::Failed;
        beginFailing(kReadingFailedText);
        break;
    case UploadOutcome::SubmissionConfirmed:
        health_ = State::Confirmed;
        if (failing_) {
            failing_ = false;
            tray_.showMessage(QString::fromLatin1(kApplicationTitle), kRecoveredText,
                              QSystemTrayIcon::Information);
        }
        break;
    case UploadOutcome::SubmissionRefused:
        health_ = State::Failed;
        beginFailing(kRefusedText);
        break;
    case UploadOutcome::SubmissionFailed:
        health_ = State::Failed;
        beginFailing(kSubmissionFailedText);
        break;
    }
    showState();
}

// Only the first failure of a run is told; without a tray host it is not told at all, and
// the run still counts, so a host that comes later gets no stale news.
void TrayIndicator::beginFailing(const QString& text) {
    if (failing_)
        return;
    failing_ = true;
    tray_.showMessage(QString::fromLatin1(kApplicationTitle), text, QSystemTrayIcon::Warning);
}

void TrayIndicator::setAlarm(bool raised) {
    alarm_ = raised;
    showState();
}

TrayIndicator::State TrayIndicator::state() const {
    if (!uploading_)
        return State::Off;
    return alarm_ ? State::Alarm : health_;
}

QString TrayIndicator::stateName(State state) {
    switch (state) {
    case State::Off:
        return QStringLiteral("off");
    case State::Waiting:
        return QStringLiteral("waiting");
    case State::Confirmed:
        return QStringLiteral("confirmed");
    case State::Failed:
        return QStringLiteral("failed");
    case State::DeviceMissing:
        return QStringLiteral("missing");
    case State::Alarm:
        return QStringLiteral("alarm");
    }
    return {};
}

QIcon TrayIndicator::stateIcon(State state) {
    if (state == State::Waiting)
        return platform::programIcon();
    return platform::trayStateIcon(stateName(state));
}

// Set only on a change: every new icon is sent to the tray host again.
void TrayIndicator::showState() {
    const State now = state();
    if (iconSet_ && now == shown_)
        return;
    tray_.setIcon(stateIcon(now));
    shown_ = now;
    iconSet_ = true;
}
