#include "service/mqtt/mqttpublisher.h"
#include "common/addlog.h"
#include "service/mqtt/mqttmessages.h"
#include <QDir>
#include <QMutexLocker>
#include <algorithm>
#include <mosquitto.h>

namespace {

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};

QByteArray outcomeName(UploadOutcome outcome) {
    switch (outcome) {
    case UploadOutcome::SubmissionConfirmed:
        return "confirmed";
    case UploadOutcome::SubmissionRefused:
        return "refused";
    case UploadOutcome::SubmissionFailed:
        return "failed";
    default:
        return {};
    }
}

} // namespace

MqttPublisher::MqttPublisher(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), backlog_(options_.historyFolder) {
    static LibraryInit init;
    if (options_.cursorPath.isEmpty())
        options_.cursorPath = QDir(options_.historyFolder).filePath(QStringLiteral("mqtt-cursor"));
    const settings::MqttSettings& s = options_.settings;
    cursorKey_ = s.host + QLatin1Char(':') + QString::number(s.port) + QLatin1Char(' ') + s.prefix;
    // A first start, or another broker: the readings from now on, not the whole history.
    cursor_ = readCursor(options_.cursorPath, cursorKey_).value_or(backlog_.end());
    cursorDirty_ = true;
    backlog_.seek(cursor_);
    clock_.start();

    pumpTimer_.setInterval(50);
    connect(&pumpTimer_, &QTimer::timeout, this, &MqttPublisher::pump);
    ackTimer_.setInterval(1000);
    connect(&ackTimer_, &QTimer::timeout, this, &MqttPublisher::checkAcknowledgements);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &MqttPublisher::startClient);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        // A failed TLS handshake ends the attempt inside the library without a callback: its
        // own error line says why.
        const QString lib = libraryError();
        retryLater(link_ == Link::Starting ? Link::Unreachable : link_,
                   lib.isEmpty() ? QStringLiteral("no answer") : lib);
    });
    cursorTimer_.setSingleShot(true);
    cursorTimer_.setInterval(500);
    connect(&cursorTimer_, &QTimer::timeout, this, &MqttPublisher::saveCursor);
    saveCursor();
    startClient();
}

MqttPublisher::~MqttPublisher() {
    if (client_ && connected_) {
        // A clean end says so itself; the last will is for an end without goodbye.
        mosquitto_publish(
            client_, nullptr,
            (options_.settings.prefix + QStringLiteral("/status")).toUtf8().constData(), 7,
            "offline", 1, true);
    }
    stopClient();
    saveCursor();
}

QString MqttPublisher::where() const {
    return options_.settings.host + QLatin1Char(':') + QString::number(options_.settings.port);
}

void MqttPublisher::setLink(Link link, const QString& logLine) {
    if (link == link_)
        return;
    link_ = link;
    addLog(logLine);
    emit linkChanged(link);
}

QString MqttPublisher::libraryError() {
    QMutexLocker lock(&errorMutex_);
    return std::exchange(lastLibraryError_, QString());
}

void MqttPublisher::startClient() {
    stopClient();
    const settings::MqttSettings& s = options_.settings;
    const QByteArray id = ("halvex-radex-" + s.prefix.section(QLatin1Char('/'), -1)).toUtf8();
    client_ = mosquitto_new(id.constData(), true, this);
    if (!client_) {
        retryLater(Link::Unreachable, QStringLiteral("out of memory"));
        return;
    }
    mosquitto_connect_callback_set(client_, onConnectCallback);
    mosquitto_disconnect_callback_set(client_, onDisconnectCallback);
    mosquitto_publish_callback_set(client_, onPublishCallback);
    mosquitto_log_callback_set(client_, onLogCallback);
    // Reconnecting is this object's: each attempt gets a client of its own.
    mosquitto_reconnect_delay_set(client_, 3600, 3600, false);
    mosquitto_max_inflight_messages_set(client_, unsigned(options_.window + 8));
    if (!s.user.isEmpty())
        mosquitto_username_pw_set(client_, s.user.toUtf8().constData(),
                                  s.password.isEmpty() ? nullptr : s.password.toUtf8().constData());
    const QByteArray status = (s.prefix + QStringLiteral("/status")).toUtf8();
    mosquitto_will_set(client_, status.constData(), 7, "offline", 1, true);
    if (s.tls) {
        const QByteArray ca = s.caFile.toUtf8();
        const int rc =
            mosquitto_tls_set(client_, ca.isEmpty() ? nullptr : ca.constData(),
                              ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            retryLater(Link::Unreachable, QString::fromUtf8(mosquitto_strerror(rc)));
            return;
        }
    }
    connectTimer_.start(options_.connectTimeoutMs);
    mosquitto* client = client_;
    const QByteArray host = s.host.toUtf8();
    const int port = s.port;
    const int keepAlive = options_.keepAliveS;
    const int generation = generation_;
    starter_ = std::thread([this, client, host, port, keepAlive, generation] {
        int rc = mosquitto_connect_async(client, host.constData(), port, keepAlive);
        const int error = errno;
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_start(client);
        QMetaObject::invokeMethod(
            this,
            [this, rc, error, generation] {
                if (generation == generation_)
                    handleStarted(rc, error);
            },
            Qt::QueuedConnection);
    });
}

void MqttPublisher::stopClient() {
    if (starter_.joinable())
        starter_.join();
    if (!client_)
        return;
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    client_ = nullptr;
    ++generation_;
    connected_ = false;
    pumpTimer_.stop();
    ackTimer_.stop();
    connectTimer_.stop();
    // What the client held unacknowledged is sent again by the next one, from the cursor.
    window_.clear();
    backlog_.seek(cursor_);
    backlogAtEnd_ = false;
}

void MqttPublisher::retryLater(Link link, const QString& why) {
    stopClient();
    const int delay = int(std::min<qint64>(options_.retryMaxMs, qint64(options_.retryMinMs)
                                                                    << std::min(failures_, 16)));
    ++failures_;
    const QString seconds = QString::number((delay + 999) / 1000);
    switch (link) {
    case Link::Refused:
        setLink(link, QStringLiteral("[ERROR] MQTT: the broker at %1 refused the connection (%2); "
                                     "retrying, next in %3 s.")
                          .arg(where(), why, seconds));
        break;
    case Link::Lost:
        setLink(link, QStringLiteral("[ERROR] MQTT: lost the connection to the broker at %1 (%2); "
                                     "retrying, next in %3 s.")
                          .arg(where(), why, seconds));
        break;
    case Link::NotAcknowledging:
        setLink(link, QStringLiteral("[ERROR] MQTT: the broker at %1 does not acknowledge the "
                                     "readings; reconnecting, next in %2 s.")
                          .arg(where(), seconds));
        break;
    default:
        setLink(Link::Unreachable,
                QStringLiteral("[ERROR] MQTT: cannot reach the broker at %1 (%2); retrying, next "
                               "in %3 s.")
                    .arg(where(), why, seconds));
        break;
    }
    retryTimer_.start(delay);
}

void MqttPublisher::handleStarted(int rc, int error) {
    if (rc == MOSQ_ERR_SUCCESS)
        return;
    const QString lib = libraryError();
    QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(error))
                                       : QString::fromUtf8(mosquitto_strerror(rc));
    if (!lib.isEmpty())
        why = lib;
    retryLater(Link::Unreachable, why);
}

void MqttPublisher::handleConnect(int rc) {
    if (rc != 0) {
        retryLater(Link::Refused, QString::fromUtf8(mosquitto_connack_string(rc)));
        return;
    }
    connectTimer_.stop();
    connected_ = true;
    sentThisConnection_ = 0;
    // A broker that never acknowledged stays under suspicion until it does.
    if (link_ != Link::NotAcknowledging) {
        failures_ = 0;
        setLink(Link::Connected, QStringLiteral("[INFO] MQTT: connected to the broker at %1, "
                                                "topics under %2.")
                                     .arg(where(), options_.settings.prefix));
    }
    const QString prefix = options_.settings.prefix;
    publishRetained((prefix + QStringLiteral("/status")).toUtf8(), "online");
    publishDiscovery();
    for (const auto& [check, raised] : alarms_)
        publishRetained(mqtt::alarmTopic(prefix, check).toUtf8(), raised ? "ON" : "OFF");
    publishState();
    tokens_ = 1;
    lastRefillMs_ = clock_.elapsed();
    pumpTimer_.start();
    pump();
}

void MqttPublisher::publishDiscovery() {
    for (const mqtt::Message& m :
         mqtt::discoveryConfigs(options_.settings.discovery, options_.settings.prefix,
                                options_.deviceName, options_.version, serial_, firmware_))
        publishRetained(m.topic, m.payload);
}

void MqttPublisher::onIdentified(const QString& serial, const QString& firmware) {
    if (serial == serial_ && firmware == firmware_)
        return;
    serial_ = serial;
    firmware_ = firmware;
    if (connected_)
        publishDiscovery();
}

void MqttPublisher::handleDisconnect(int rc) {
    if (!client_)
        return;
    QString why = libraryError();
    if (why.isEmpty())
        why = QString::fromUtf8(mosquitto_strerror(rc));
    const bool wasConnected = connected_;
    connected_ = false;
    if (link_ == Link::NotAcknowledging)
        retryLater(Link::NotAcknowledging, why);
    else
        retryLater(wasConnected ? Link::Lost : Link::Unreachable, why);
}

void MqttPublisher::handlePublished(int mid) {
    const auto it = std::find_if(window_.begin(), window_.end(),
                                 [mid](const InFlight& f) { return f.mid == mid; });
    if (it == window_.end())
        return; // a retained message, not a reading
    it->acked = true;
    bool advanced = false;
    while (!window_.empty() && window_.front().acked) {
        cursor_ = window_.front().end;
        window_.pop_front();
        ++acknowledged_;
        advanced = true;
    }
    if (!advanced)
        return;
    cursorDirty_ = true;
    // At once for readings as they come; a backlog's acknowledgements are written twice a second.
    if (clock_.elapsed() - lastCursorWriteMs_ >= cursorTimer_.interval())
        saveCursor();
    else if (!cursorTimer_.isActive())
        cursorTimer_.start();
    if (link_ == Link::NotAcknowledging) {
        failures_ = 0;
        setLink(Link::Connected,
                QStringLiteral("[INFO] MQTT: the broker at %1 acknowledges the readings again.")
                    .arg(where()));
    }
    pump();
}

void MqttPublisher::publishRetained(const QByteArray& topic, const QByteArray& payload) {
    if (client_ && connected_)
        mosquitto_publish(client_, nullptr, topic.constData(), int(payload.size()),
                          payload.constData(), 1, true);
}

void MqttPublisher::publishState() {
    if (!newest_)
        return;
    publishRetained((options_.settings.prefix + QStringLiteral("/state")).toUtf8(),
                    mqtt::readingJson(newest_->utc.toSecsSinceEpoch(), newest_->cpm,
                                      newest_->doseRateCentiMicroSvPerHour,
                                      newest_->doseCentiMicroSv, outcome_));
}

void MqttPublisher::onAlarmChanged(const QString& check, bool raised) {
    alarms_[check] = raised;
    publishRetained(mqtt::alarmTopic(options_.settings.prefix, check).toUtf8(),
                    raised ? "ON" : "OFF");
}

void MqttPublisher::onReadingMade(const Reading& reading) {
    newest_ = reading;
    publishState();
    backlogAtEnd_ = false;
    if (connected_ && !pumpTimer_.isActive())
        pumpTimer_.start();
    pump();
}

void MqttPublisher::onOutcome(UploadOutcome outcome) {
    const QByteArray name = outcomeName(outcome);
    if (name.isEmpty() || name == outcome_)
        return;
    outcome_ = name;
    publishState();
}

void MqttPublisher::pump() {
    if (!connected_)
        return;
    const qint64 now = clock_.elapsed();
    const double burst = std::max(1.0, options_.maxPerSecond / 20.0);
    tokens_ = std::min(burst, tokens_ + (now - lastRefillMs_) * options_.maxPerSecond / 1000.0);
    lastRefillMs_ = now;
    const QByteArray topic = (options_.settings.prefix + QStringLiteral("/readings")).toUtf8();
    while (tokens_ >= 1 && window_.size() < std::size_t(options_.window) && !backlogAtEnd_) {
        const std::optional<HistoryBacklog::Entry> entry = backlog_.next();
        if (!entry) {
            backlogAtEnd_ = true;
            break;
        }
        const HistoryLine& l = entry->line;
        const QByteArray payload = mqtt::readingJson(l.utcSeconds, l.cpm, l.doseRate, l.dose);
        int mid = 0;
        const int rc = mosquitto_publish(client_, &mid, topic.constData(), int(payload.size()),
                                         payload.constData(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
            retryLater(Link::Lost, QString::fromUtf8(mosquitto_strerror(rc)));
            return;
        }
        // Queued by the library even without a connection: it is in flight either way.
        window_.push_back({mid, entry->end, now, false});
        if (!ackTimer_.isActive())
            ackTimer_.start();
        ++sentThisConnection_;
        tokens_ -= 1;
    }
    if (window_.empty())
        ackTimer_.stop();
    if (backlogAtEnd_ && window_.empty()) {
        pumpTimer_.stop();
        if (sentThisConnection_ > 1)
            addLog(QStringLiteral("[INFO] MQTT: %1 readings sent to the broker at %2.")
                       .arg(sentThisConnection_)
                       .arg(where()));
        sentThisConnection_ = 0;
        saveCursor();
        emit caughtUp();
    }
}

void MqttPublisher::checkAcknowledgements() {
    if (!connected_ || window_.empty())
        return;
    if (clock_.elapsed() - window_.front().sentAtMs >= options_.ackTimeoutMs)
        retryLater(Link::NotAcknowledging, QString());
}

void MqttPublisher::saveCursor() {
    cursorTimer_.stop();
    if (!cursorDirty_)
        return;
    lastCursorWriteMs_ = clock_.elapsed();
    if (writeCursor(options_.cursorPath, cursorKey_, cursor_))
        cursorDirty_ = false;
}

void MqttPublisher::onConnectCallback(mosquitto*, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    const int generation = p->generation_;
    QMetaObject::invokeMethod(
        p,
        [p, rc, generation] {
            if (generation == p->generation_)
                p->handleConnect(rc);
        },
        Qt::QueuedConnection);
}

void MqttPublisher::onDisconnectCallback(mosquitto*, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    const int generation = p->generation_;
    QMetaObject::invokeMethod(
        p,
        [p, rc, generation] {
            if (generation == p->generation_)
                p->handleDisconnect(rc);
        },
        Qt::QueuedConnection);
}

void MqttPublisher::onPublishCallback(mosquitto*, void* self, int mid) {
    auto* p = static_cast<MqttPublisher*>(self);
    const int generation = p->generation_;
    QMetaObject::invokeMethod(
        p,
        [p, mid, generation] {
            if (generation == p->generation_)
                p->handlePublished(mid);
        },
        Qt::QueuedConnection);
}

void MqttPublisher::onLogCallback(mosquitto*, void* self, int level, const char* text) {
    if (!(level & MOSQ_LOG_ERR))
        return;
    auto* p = static_cast<MqttPublisher*>(self);
    QMutexLocker lock(&p->errorMutex_);
    p->lastLibraryError_ = QString::fromUtf8(text);
}
