#pragma once
#include <QObject>
#include <functional>

// What became of one step of uploading, told to whoever shows the state at a glance (the
// window's tray icon). The station installs nobody; with nobody installed nothing happens.
enum class UploadOutcome {
    ReadingMade,         // the cycle read a count
    DeviceMissing,       // the port did not open, or nothing at all answered on it
    ReadingFailed,       // something answered, but no count came of it
    SubmissionConfirmed, // halvex answered OK
    SubmissionRefused,   // halvex refused the user name or password
    SubmissionFailed,    // no answer, or one that is neither
};

using UploadOutcomeObserver = std::function<void(UploadOutcome)>;
void setUploadOutcomeObserver(UploadOutcomeObserver observer);
// Runs on the UI thread, inside the handler whose step it reports.
void reportUploadOutcome(UploadOutcome outcome);

// The same outcomes for any number of listeners (MQTT, metrics), after the observer.
class UploadOutcomeNotifier : public QObject {
    Q_OBJECT
public:
    static UploadOutcomeNotifier& instance();
signals:
    void reported(UploadOutcome outcome);
};
