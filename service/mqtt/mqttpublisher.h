#pragma once
#include "common/reading.h"
#include "service/mqtt/historybacklog.h"
#include "service/uploadoutcome.h"
#include "settings/integrationkeys.h"
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <thread>

struct mosquitto;

// Publishes the readings to an MQTT broker (QoS 1): availability with a last will, the newest
// reading as retained state, every reading of the history in order, Home Assistant's discovery.
// Readings go out from the history files, never from memory: what was made while the broker was
// away is sent once it is back, from the cursor of the last acknowledged reading on, at a
// bounded rate. Each connection attempt is a client of its own, run by libmosquitto's network
// thread (started from a short-lived thread, as the name lookup may block); its callbacks come
// back to this object's thread queued. A failed attempt is retried with a doubling delay.
class MqttPublisher : public QObject {
    Q_OBJECT
public:
    struct Options {
        settings::MqttSettings settings;
        QString historyFolder;
        QString cursorPath;     // empty: "mqtt-cursor" in the history folder
        QString deviceName;     // Home Assistant's device name
        QString version;        // the device block's software version
        int maxPerSecond = 100; // readings of a backlog, per second
        int window = 16;        // readings sent and not yet acknowledged
        int ackTimeoutMs = 30000;
        int connectTimeoutMs = 10000;
        int retryMinMs = 1000;
        int retryMaxMs = 60000;
        int keepAliveS = 60;
    };
    enum class Link { Starting, Connected, Unreachable, Refused, Lost, NotAcknowledging };

    explicit MqttPublisher(Options options, QObject* parent = nullptr);
    ~MqttPublisher() override;

    Link link() const { return link_; }
    // Readings the broker acknowledged in this run.
    qint64 acknowledged() const { return acknowledged_; }

public slots:
    // After the reading's history line was written.
    void onReadingMade(const Reading& reading);
    void onOutcome(UploadOutcome outcome);
    // A health check ("silent", "unconfirmed", "frozen", "threshold") raised or cleared: its
    // retained state, sent again at every connection.
    void onAlarmChanged(const QString& check, bool raised);
    // The dosimeter's identity: the discovery configs carry it, sent again at once.
    void onIdentified(const QString& serial, const QString& firmware);

signals:
    void linkChanged(MqttPublisher::Link link);
    // Every reading up to the end of the history is acknowledged.
    void caughtUp();

private:
    static void onConnectCallback(mosquitto*, void* self, int rc);
    static void onDisconnectCallback(mosquitto*, void* self, int rc);
    static void onPublishCallback(mosquitto*, void* self, int mid);
    static void onLogCallback(mosquitto*, void* self, int level, const char* text);

    void startClient();
    void stopClient();
    void retryLater(Link link, const QString& why);
    void setLink(Link link, const QString& logLine);
    void handleStarted(int rc, int error);
    void handleConnect(int rc);
    void handleDisconnect(int rc);
    void handlePublished(int mid);
    void publishRetained(const QByteArray& topic, const QByteArray& payload);
    void publishState();
    void publishDiscovery();
    void pump();
    void checkAcknowledgements();
    void saveCursor();
    QString where() const;
    QString libraryError();

    Options options_;
    std::map<QString, bool> alarms_{{QStringLiteral("silent"), false},
                                    {QStringLiteral("unconfirmed"), false},
                                    {QStringLiteral("frozen"), false},
                                    {QStringLiteral("threshold"), false}};
    QString cursorKey_;
    HistoryBacklog backlog_;
    HistoryPosition cursor_;
    bool cursorDirty_ = false;
    qint64 lastCursorWriteMs_ = -1000000;

    mosquitto* client_ = nullptr;
    std::thread starter_;
    std::atomic<int> generation_{0}; // callbacks of a client already stopped are dropped
    bool connected_ = false;
    QString serial_; // the dosimeter's, once known
    QString firmware_;
    Link link_ = Link::Starting;
    int failures_ = 0;

    struct InFlight {
        int mid;
        HistoryPosition end;
        qint64 sentAtMs;
        bool acked;
    };
    std::deque<InFlight> window_;
    bool backlogAtEnd_ = false;
    double tokens_ = 0;
    QElapsedTimer clock_;
    qint64 lastRefillMs_ = 0;
    qint64 acknowledged_ = 0;
    qint64 sentThisConnection_ = 0;

    std::optional<Reading> newest_;
    QByteArray outcome_ = "none";

    QTimer pumpTimer_;
    QTimer ackTimer_;
    QTimer retryTimer_;
    QTimer connectTimer_;
    QTimer cursorTimer_;

    QMutex errorMutex_;
    QString lastLibraryError_;
};
