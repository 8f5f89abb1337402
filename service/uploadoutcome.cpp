#include "service/uploadoutcome.h"

namespace {
UploadOutcomeObserver& observer() {
    static UploadOutcomeObserver installed;
    return installed;
}
} // namespace

void setUploadOutcomeObserver(UploadOutcomeObserver observer) {
    ::observer() = std::move(observer);
}

void reportUploadOutcome(UploadOutcome outcome) {
    if (const UploadOutcomeObserver& o = observer())
        o(outcome);
    emit UploadOutcomeNotifier::instance().reported(outcome);
}

UploadOutcomeNotifier& UploadOutcomeNotifier::instance() {
    static UploadOutcomeNotifier notifier;
    return notifier;
}
