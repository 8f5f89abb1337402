#pragma once
#include "service/uploadoutcome.h"
#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QString>

namespace platform {
class TrayIcon;
}

// The tray icon's hint after a reading: the port, the count and when it was read.
QString trayHintText(const QString& port, const QString& count, const QDateTime& now);

// The tray icon tells at a glance how uploading goes: off; on and waiting for the first
// outcome; the last submission confirmed; the last reading or submission failed; the device
// missing. A run of failures is told once by a desktop notification when it begins, and once
// when a confirmed submission ends it, however many periods it lasted.
class TrayIndicator : public QObject {
    Q_OBJECT
public:
    enum class State { Off, Waiting, Confirmed, Failed, DeviceMissing, Alarm };
    Q_ENUM(State)

    explicit TrayIndicator(platform::TrayIcon& tray, QObject* parent = nullptr);

    // The upload switch's state; outcomes while it is off (a credentials check's answer, say,
    // which has its own box) change nothing.
    void setUploading(bool on);
    void onUploadOutcome(UploadOutcome outcome);
    // An alarm the other states do not show (frozen values, a high dose rate): its mark stands
    // over every other state while uploading.
    void setAlarm(bool raised);

    State state() const;
    // "off", "waiting", "confirmed", "failed", "missing", "alarm".
    static QString stateName(State state);
    // Waiting shows the plain program icon, every other state the badge with its mark.
    static QIcon stateIcon(State state);

    // The notifications' texts; their title is the program's.
    static inline const QString kDeviceMissingText =
        QStringLiteral("Radex ONE not found on its COM port. No reading, nothing submitted.");
    static inline const QString kReadingFailedText =
        QStringLiteral("Radex ONE did not give a reading. Nothing submitted.");
    static inline const QString kRefusedText =
        QStringLiteral("Halvex refused the user name or password.");
    static inline const QString kSubmissionFailedText =
        QStringLiteral("Uploading of info to halvex failed.");
    static inline const QString kRecoveredText = QStringLiteral("CPM upload OK again.");

private:
    void beginFailing(const QString& text);
    void showState();

    platform::TrayIcon& tray_;
    bool uploading_ = false;
    State health_ = State::Waiting; // what the last outcome said while uploading was on
    bool failing_ = false;          // a failure was told and nothing was confirmed since
    State shown_ = State::Off;      // the state whose icon the tray holds
    bool iconSet_ = false;
    bool alarm_ = false;
};
