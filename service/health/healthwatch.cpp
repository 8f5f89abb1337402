#include "service/health/healthwatch.h"
#include "device/radex.h"
#include "platform/serial/serialport.h"
#include "service/uploader.h"

namespace health {

HealthWatch::HealthWatch(Uploader& uploader, Radex& radex, HealthMonitor& monitor, QObject* parent)
    : QObject(parent), uploader_(uploader), radex_(radex), monitor_(monitor) {
    connect(&uploader, &Uploader::readingMade, this, &HealthWatch::onReadingMade);
    connect(&uploader, &Uploader::outcome, this, &HealthWatch::onOutcome);
    connect(&uploader, &Uploader::switched, this, &HealthWatch::followSwitch);
    monitor_.onUploadingChanged(on_);
}

// The switch is also turned from outside the uploader (the window's box): its state is taken
// at every step rather than told.
void HealthWatch::followSwitch() {
    if (uploader_.isOn() == on_)
        return;
    on_ = uploader_.isOn();
    monitor_.onUploadingChanged(on_);
}

void HealthWatch::onReadingMade(const Reading& reading, bool submitted) {
    followSwitch();
    monitor_.onReadingMade(reading);
    if (!submitted)
        monitor_.onSubmission(SubmissionResult::NotSubmitted);
}

void HealthWatch::onOutcome(UploadOutcome outcome) {
    followSwitch();
    switch (outcome) {
    case UploadOutcome::ReadingMade:
        break;
    case UploadOutcome::DeviceMissing:
        monitor_.onReadingFailed(platform::isPortPresent(radex_.portName().toStdString())
                                     ? DeviceFault::NoAnswer
                                     : DeviceFault::PortMissing);
        monitor_.onSubmission(SubmissionResult::NotSubmitted);
        break;
    case UploadOutcome::ReadingFailed:
        monitor_.onReadingFailed(DeviceFault::DataMismatch);
        monitor_.onSubmission(SubmissionResult::NotSubmitted);
        break;
    case UploadOutcome::SubmissionConfirmed:
        monitor_.onSubmission(SubmissionResult::Confirmed);
        break;
    case UploadOutcome::SubmissionRefused:
        monitor_.onSubmission(SubmissionResult::Refused);
        break;
    case UploadOutcome::SubmissionFailed:
        monitor_.onSubmission(SubmissionResult::Failed);
        break;
    }
}

} // namespace health
