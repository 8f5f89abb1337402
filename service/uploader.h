#pragma once
#include "common/reading.h"
#include "common/types.h"
#include "service/uploadoutcome.h"
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

class QTimer;
class Radex;
class Settings;
namespace platform {
class HttpFetch;
class Timer;
} // namespace platform

inline const QString kPortNotSelectedText = QStringLiteral(
    "COM port was not selected, please select the correct port in \"settings\" tab.");
inline const QString kUserNotSetText =
    QStringLiteral("User name or password was not set, please correct it in \"settings\" tab.");

// submissionTimer's period for a stored interval in seconds. The dialog stores only 30 to 600; a
// hand-edited value is used as it comes, except that a negative one never ticks (like 0) and
// one beyond the timer's range runs at the longest period the timer has.
std::int64_t submissionPeriodMs(std::int32_t seconds);

// Uploading: switching it on and off with the two tests, the first reading at once and one
// every period, each count submitted to halvex and its answer taken, the time of the last
// confirmed upload, and the credentials check. The desktop's switch and the station both run
// it. Whatever shows or keeps what happens (the window, the tray, the history) listens to its
// signals; all of them are emitted on the user-interface thread, inside the handler whose step
// they tell.
class Uploader : public QObject {
    Q_OBJECT
public:
    Uploader(Settings& settings, Radex& radex, QObject* parent = nullptr);
    // The dosimeter it reads, for consumers of its identity.
    Radex& radex() const { return radex_; }

    struct Credentials {
        QString user;
        QString password;
    };
    // The user name and password the tests and submissions use. None (the default): read
    // from the settings at every use.
    void setCredentials(std::optional<Credentials> typed);
    const std::optional<Credentials>& typedCredentials() const { return typed_; }
    // The port picked among those present, or "": the first of the switch's tests.
    void setChosenPort(const QString& port);

    bool isOn() const { return on_; }
    // A change runs the two tests (a failing one shows its box and turns uploading off again,
    // nested, telling switched(false)), the period from `interval`, the timer, and the first
    // reading at once.
    void setOn(bool on);
    // The program is ending: a reading under way is neither shown nor submitted.
    void stop() { stopping_ = true; }

    // One reading, and its submission when the cycle made one; a failed cycle submits nothing.
    void readingStep();
    // The stored period taken at once while uploading: the next reading one new period after
    // the last one (at once when that is past), then one every new period.
    void applyPeriod();
    // The submission of a count; dropped, and logged so, while the previous one is running.
    void submit(Count count);
    // The credentials check's submission of a reading made for it: marks the check as awaiting
    // its confirmation, then submits the count.
    void submitForCredentialsCheck(const Reading& reading);
    void onSubmissionAnswer(const QByteArray& body);
    void onSubmissionFailed();

    // An upload was confirmed and not since refused.
    bool isConfirmed() const { return confirmed_; }
    // Local time of the last confirmed upload.
    QDateTime lastUploadTime() const { return lastUploadTime_; }
    // A credentials check awaits its confirmation.
    bool credentialsCheckPending() const { return credentialsCheckPending_; }

    platform::Timer& submissionTimer() { return *submissionTimer_; }
    platform::HttpFetch& submissionFetch() { return *submissionFetch_; }

signals:
    // After every change of isOn(), also one made here (a failed test turns it off, nested).
    void switched(bool on);
    // Around the reading cycle, which holds the user-interface thread.
    void readingBegins();
    void readingEnds();
    // A reading step ended (not cut short): the last count the device gave, to be shown.
    void stepEnded(Count lastCount);
    // A reading about to be submitted, or not when the previous submission is still running.
    void readingMade(const Reading& reading, bool submitted);
    // The answer or failure of the submission in flight, before it is told.
    void submissionAnswered(UploadOutcome outcome);
    // Every step's outcome once it is told (log lines and boxes done).
    void outcome(UploadOutcome outcome);
    void confirmed(const QDateTime& localTime);

private:
    QString user() const;
    QString password() const;
    void changed();

    Settings& settings_;
    Radex& radex_;
    platform::Timer* submissionTimer_;
    QTimer* periodStart_;    // the first reading at a period chosen while on
    QElapsedTimer lastStep_; // since the last reading step began
    platform::HttpFetch* submissionFetch_;
    std::optional<Credentials> typed_;
    QString chosenPort_;
    bool on_ = false;
    bool stopping_ = false;
    bool confirmed_ = false;
    QDateTime lastUploadTime_;
    bool credentialsCheckPending_ = false;
};
