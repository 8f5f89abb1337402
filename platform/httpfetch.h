#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace platform {

// One background HTTP/1.0 GET per instance. A start while busy does nothing; the outcome is
// delivered on the user-interface thread and the worker waits until its handler returned.
class HttpFetch : public QObject {
    Q_OBJECT
public:
    explicit HttpFetch(QObject* parent = nullptr);
    ~HttpFetch() override; // a fetch still running is abandoned; its events do not fire

    // Settings, copied when a fetch starts.
    QString AcceptTypes = QStringLiteral("*/*");
    QString Agent;
    bool BinaryData = false; // no effect: the body is always kept byte for byte
    bool UseCache = false;   // false: Pragma and Cache-Control "no-cache" force a fresh copy
    bool WaitThread = false; // no effect: a start always returns at once
    QString URL;
    int Port = 80;                 // tests point it at their local server
    int ConnectTimeoutMs = 60000;  // bound on establishing the connection
    int IdleTimeoutMs = 30000;     // a transfer that receives nothing this long is broken off
    qint64 MaxBodyBytes = 1 << 20; // reading stops here; what arrived is the body

    // Events: the whole body (at least one byte), or an error without detail.
    std::function<void(HttpFetch* sender, const QByteArray& body)> OnDoneString;
    std::function<void(HttpFetch* sender)> OnError;

    void GetString(); // starts a fetch of URL unless busy
    bool Busy() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace platform
