#pragma once
#include "common/reading.h"
#include "service/uploadoutcome.h"
#include "settings/integrationkeys.h"
#include <QDateTime>
#include <QObject>
#include <array>
#include <mutex>

struct MHD_Daemon;
struct MHD_Connection;

// The readings as Prometheus metrics on GET /metrics, served by libmicrohttpd's own thread.
// The slots run on the UI thread and only update the figures under a lock; a request copies
// them out, so neither side ever waits on the other for longer than that copy. Requests are
// bounded: few connections, a small memory pool each, a few seconds to finish.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        settings::MetricsSettings settings;
        QString version;
        int connectionLimit = 16;
        int perAddressLimit = 8;
        int timeoutS = 5;
        int memoryLimitBytes = 16 * 1024;
    };
    explicit MetricsServer(Options options, QObject* parent = nullptr);
    ~MetricsServer() override;

    bool isListening() const { return daemon_ != nullptr; }
    std::uint16_t port() const { return port_; } // the bound one (a port of 0 picks one)

    // The exposition text of the figures as they are now.
    QByteArray text() const;

public slots:
    void onReadingMade(const Reading& reading);
    void onOutcome(UploadOutcome outcome);
    // A reading that went to the history without being submitted.
    void onNotSubmitted();
    // The dosimeter's identity, as labels of halvex_radex_device_info from then on.
    void onIdentified(const QString& serial, const QString& firmware);

private:
    static int answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char* uploadData, size_t* uploadSize,
                      void** state);

    enum Readings { Made, DeviceMissing, Failed, kReadings };
    enum Submissions { Confirmed, Refused, SubmissionFailed, NotSubmitted, kSubmissions };
    struct Figures {
        std::optional<Reading> last;
        QDateTime lastConfirmed;
        std::optional<bool> answered;
        std::array<quint64, kReadings> readings{};
        std::array<quint64, kSubmissions> submissions{};
        QString serial;
        QString firmware;
    };

    Options options_;
    mutable std::mutex mutex_;
    Figures figures_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};
