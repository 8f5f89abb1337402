#include "platform/http/httpfetch.h"
#include "platform/http/httpmessage.h"
#include "platform/http/httpproxy.h"
#include "platform/http/tcpconnection.h"
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// What the worker and the instance share. The worker never touches the QObject itself: it
// reaches the handlers only through a call that runs on the user-interface thread and
// looks at `owner` there, where the destructor clears it.
struct HttpFetch::Shared {
    HttpFetch* owner = nullptr;         // user-interface thread only
    std::atomic<bool> busy{false};      // from start until the handler returned
    std::atomic<bool> abandoned{false}; // the instance is gone
};

// One worker's outcome, owned by the mailbox until the user-interface thread has handled it.
struct HttpFetch::Delivery {
    std::shared_ptr<Shared> shared;
    QByteArray body;
    bool handled = false; // under the mailbox's lock
};

struct HttpFetch::Mailbox {
    std::mutex mutex;
    std::condition_variable handled;
    std::deque<std::shared_ptr<Delivery>> waiting;
};

namespace {

using Clock = std::chrono::steady_clock;

// Outlives every instance, so a worker can always post to it, even while an instance dies.
QObject* dispatcher = nullptr;

struct PreparedRequest {
    http::Target target;
    bool viaProxy = false;
    http::Proxy proxy;
    http::RequestOptions options;
    long connectTimeoutMs = 0;
    long idleTimeoutMs = 0;
    long fetchTimeoutMs = 0;
    qint64 maxBodyBytes = 0;
    std::string url;
    bool valid = false; // an address or proxy that cannot be used fails without a connection
};

std::string environment(const char* name) {
    const QByteArray value = qgetenv(name);
    return value.toStdString();
}

// The proxy for plain HTTP: the system's setting where there is one, else the variables
// libcurl and most tools read (http_proxy only in lower case, as an upper-case one can be set
// by a web server's CGI environment; ALL_PROXY in either).
bool chooseProxy(PreparedRequest& r) {
    SystemProxy system = systemHttpProxy(r.url);
    if (system.useEnvironment) {
        system.proxy = environment("http_proxy");
        if (system.proxy.empty())
            system.proxy = environment("all_proxy");
        if (system.proxy.empty())
            system.proxy = environment("ALL_PROXY");
        system.noProxy = environment("no_proxy");
        if (system.noProxy.empty())
            system.noProxy = environment("NO_PROXY");
    }
    if (system.proxy.empty() || http::bypassesProxy(r.target.host, system.noProxy))
        return true;
    r.viaProxy = true;
    return http::parseProxy(system.proxy, &r.proxy);
}

int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

// Runs on the worker. Returns the body that arrived, complete or not; nothing when the whole
// fetch ran out of time, however much had come.
QByteArray transfer(const PreparedRequest& r, const std::atomic<bool>& abandoned) {
    if (!r.valid)
        return {};
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(1L, r.fetchTimeoutMs));
    TcpConnection connection;
    const std::string& host = r.viaProxy ? r.proxy.host : r.target.host;
    const int port = r.viaProxy ? r.proxy.port : r.target.port;
    const int idleMs = static_cast<int>(std::max(1L, r.idleTimeoutMs));
    const int connectMs = static_cast<int>(std::max(1L, r.connectTimeoutMs));
    if (!connection.connectTo(host, port, std::max(1, std::min(connectMs, msUntil(deadline))),
                              abandoned))
        return {};
    const std::string request =
        http::buildRequest(r.target, r.viaProxy ? &r.proxy : nullptr, r.options);
    if (msUntil(deadline) == 0 ||
        !connection.sendAll(request, std::max(1, std::min(idleMs, msUntil(deadline))), abandoned))
        return {};

    http::ResponseReader reader(static_cast<size_t>(std::max<qint64>(1, r.maxBodyBytes)));
    const auto idle = std::chrono::milliseconds(idleMs);
    auto lastActivity = Clock::now();
    std::string piece;
    while (!abandoned && !reader.isFinished()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return {}; // stuck: a slow trickle or endless interim answers
        const auto silent = now - lastActivity;
        if (silent >= idle)
            break; // silent too long: a broken transfer
        const long long left = std::min<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(idle - silent).count(),
            msUntil(deadline));
        const int wait = static_cast<int>(std::clamp<long long>(left + 1, 1, 100));
        piece.clear();
        const auto got = connection.receive(piece, 65536, wait);
        if (got == TcpConnection::Received::Data) {
            reader.feed(piece.data(), piece.size());
            lastActivity = Clock::now();
        } else if (got != TcpConnection::Received::Nothing) {
            break; // closed or reset: what arrived counts
        }
    }
    reader.connectionEnded();
    return QByteArray::fromStdString(reader.body());
}

} // namespace

HttpFetch::HttpFetch(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    static std::once_flag once;
    std::call_once(once, [] {
        dispatcher = new QObject; // lives on this, the user-interface thread
    });
    shared_->owner = this;
}

HttpFetch::~HttpFetch() {
    // No wait: the worker sees the flag, ends its transfer and delivers nothing.
    shared_->owner = nullptr;
    shared_->abandoned = true;
}

bool HttpFetch::isBusy() const {
    return shared_->busy;
}

void HttpFetch::get() {
    if (shared_->busy)
        return;
    shared_->busy = true;

    PreparedRequest r;
    r.url = url_.toLocal8Bit().toStdString();
    r.valid = http::parseAddress(r.url, options_.port, &r.target);
    r.options.agent = options_.agent.toLocal8Bit().toStdString();
    r.options.accept = options_.acceptTypes.toLocal8Bit().toStdString();
    r.options.useCache = options_.useCache;
    r.connectTimeoutMs = options_.connectTimeoutMs;
    r.idleTimeoutMs = options_.idleTimeoutMs;
    r.fetchTimeoutMs = options_.fetchTimeoutMs;
    r.maxBodyBytes = options_.maxBodyBytes;

    std::thread([shared = shared_, r = std::move(r)]() mutable {
        // The system's choice may download a configuration script: not on the UI thread.
        r.valid = r.valid && chooseProxy(r);
        auto delivery = std::make_shared<Delivery>();
        delivery->shared = shared;
        delivery->body = transfer(r, shared->abandoned);
        if (shared->abandoned)
            return;
        Mailbox& box = mailbox();
        {
            const std::lock_guard lock(box.mutex);
            box.waiting.push_back(delivery);
        }
        // Runs inside any modal loop of that thread. The call carries nothing of its own: the
        // outcome goes through the mailbox, whose lock a thread checker can see (Qt's own
        // hand-off is invisible to it in an uninstrumented Qt).
        QMetaObject::invokeMethod(
            dispatcher, [] { deliverNext(); }, Qt::BlockingQueuedConnection);
        // Another worker's call may have handed this outcome over: wait until it is handled.
        std::unique_lock lock(box.mutex);
        box.handled.wait(lock, [&] { return delivery->handled; });
    }).detach();
}

HttpFetch::Mailbox& HttpFetch::mailbox() {
    static Mailbox* box = new Mailbox; // never destroyed: workers may still use it at exit
    return *box;
}

// On the user-interface thread: hands the oldest waiting outcome to its instance's slots.
void HttpFetch::deliverNext() {
    Mailbox& box = mailbox();
    std::shared_ptr<Delivery> delivery;
    {
        const std::lock_guard lock(box.mutex);
        if (box.waiting.empty())
            return;
        delivery = box.waiting.front();
        box.waiting.pop_front();
    }
    struct Done {
        Mailbox& box;
        Delivery& delivery;
        ~Done() {
            {
                const std::lock_guard lock(box.mutex);
                delivery.handled = true;
            }
            box.handled.notify_all();
        }
    } done{box, *delivery};
    HttpFetch* self = delivery->shared->owner;
    if (!self)
        return;
    // A slot may even delete its sender: nothing of it is touched afterwards.
    if (!delivery->body.isEmpty())
        emit self->done(delivery->body);
    else
        emit self->failed();
    delivery->shared->busy = false;
}

} // namespace platform
