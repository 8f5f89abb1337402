#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace platform {

// One background HTTP/1.0 GET per instance. A start while busy does nothing; the outcome is
// delivered on the user-interface thread and the worker waits until its handler returned.
class HttpFetch : public QObject {
    Q_OBJECT
public:
    explicit HttpFetch(QObject* parent = nullptr);
    ~HttpFetch() override; // a fetch still running is abandoned; its events do not fire

    // How every request of this instance is made; copied when a fetch starts.
    struct Options {
        QString acceptTypes = QStringLiteral("*/*");
        QString agent;
        bool useCache = false; // false: Pragma and Cache-Control "no-cache" force a fresh copy
        int port = 80;         // tests point it at their local server
        int connectTimeoutMs = 60000; // bound on establishing the connection
        int idleTimeoutMs = 30000;    // a transfer that receives nothing this long is broken off
        // Bound on the whole fetch, connection and answer; reaching it is a failure, whatever
        // arrived. A submission starts after its reading, about 1.1 s after the tick: 25 s
        // ends a stuck one some 4 s before the next tick of the default 30 s period, with time
        // to hand the failure over, so that tick's submission finds the instance free.
        int fetchTimeoutMs = 25000;
        qint64 maxBodyBytes = 1 << 20; // reading stops here; what arrived is the body
    };
    Options& options() { return options_; }
    const Options& options() const { return options_; }

    void setUrl(const QString& url) { url_ = url; }
    const QString& url() const { return url_; }

    void get(); // starts a fetch of url() unless busy
    bool isBusy() const;

signals:
    // The outcome, on the user-interface thread: the whole body (at least one byte), or a
    // failure without detail. The worker waits until every slot returned.
    void done(const QByteArray& body);
    void failed();

private:
    Options options_;
    QString url_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
    // The hand-off of an outcome to the user-interface thread (see the .cpp).
    struct Delivery;
    struct Mailbox;
    static Mailbox& mailbox();
    static void deliverNext();
};

} // namespace platform
