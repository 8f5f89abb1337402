#pragma once
#include "common/types.h"
#include <QString>
#include <cstdint>
#include <functional>

struct RadexLink;
struct SubmissionLink;
namespace platform {
class HttpFetch;
class Timer;
} // namespace platform

// Uploading without its controls: the desktop's switch and the station both run it, so the
// tests, the immediate reading and the period are the same in both.
struct UploadingLink {
    std::function<bool()> isOn;
    // Turning it off from here (a failed test) re-runs onUploadingChanged, nested, as a
    // switch's toggle does.
    std::function<void(bool)> setOn;
    std::function<QString()> chosenPort; // the port picked among those present, or ""
    std::function<QString()> userName;
    std::function<void(Count)> showCount;
    platform::Timer* submissionTimer = nullptr;
    RadexLink* radex = nullptr;
    SubmissionLink* submission = nullptr;
    // Set and true: the reading just made was cut short by the program ending, so it is
    // neither shown nor submitted.
    std::function<bool()> ending;
    // Runs the reading cycle it is given; the desktop shows the wait cursor around it.
    std::function<void(const std::function<void()>&)> whileReading;
};

inline const QString kPortNotSelectedText = QStringLiteral(
    "COM port was not selected, please select the correct port in \"settings\" tab.");
inline const QString kUserNotSetText =
    QStringLiteral("User name or password was not set, please correct it in \"settings\" tab.");

// submissionTimer's period for a stored interval in seconds. The dialog stores only 30 to 600; a
// hand-edited value is used as it comes, except that a negative one never ticks (like 0) and
// one beyond the timer's range runs at the longest period the timer has.
std::int64_t submissionPeriodMs(std::int32_t seconds);

// After every change of the on state: the two tests (a failing one shows its box and turns
// uploading off), the period from `interval`, the timer, and the first reading at once.
void onUploadingChanged(UploadingLink& link);

// One reading, and its submission when the cycle made one; a failed cycle submits nothing.
void readingStep(UploadingLink& link);

// Every request to the service and the maker's site asks the same way: the program's agent,
// "*/*", no cache.
void prepareFetch(platform::HttpFetch& fetch);
