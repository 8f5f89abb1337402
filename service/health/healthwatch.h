#pragma once
#include "service/health/healthmonitor.h"
#include "service/uploadoutcome.h"
#include <QObject>

class Radex;
class Uploader;

namespace health {

// Feeds a health monitor from what the uploader tells of each reading step, in both programs.
class HealthWatch : public QObject {
    Q_OBJECT
public:
    HealthWatch(Uploader& uploader, Radex& radex, HealthMonitor& monitor,
                QObject* parent = nullptr);

private slots:
    void onReadingMade(const Reading& reading, bool submitted);
    void onOutcome(UploadOutcome outcome);

private:
    void followSwitch();

    Uploader& uploader_;
    Radex& radex_;
    HealthMonitor& monitor_;
    bool on_ = false;
};

} // namespace health
