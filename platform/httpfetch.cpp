#include "platform/httpfetch.h"
#include "common/guard.h"
#include "platform/httplibrary.h"
#include "platform/httpproxy.h"
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <curl/curl.h>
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

namespace {

using Clock = std::chrono::steady_clock;

// Outlives every instance, so a worker can always post to it, even while an instance dies.
QObject* dispatcher = nullptr;

struct Request {
    std::string url; // scheme, host, path and query as given
    long port = 80;
    std::string agent;
    std::string accept;
    bool useCache = false;
    long connectTimeoutMs = 0;
    long idleTimeoutMs = 0;
    qint64 maxBodyBytes = 0;
};

struct Transfer {
    QByteArray body;
    qint64 cap = 0;
    Clock::time_point lastActivity;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const qint64 length = static_cast<qint64>(size * count);
    const qint64 take = std::min(length, t->cap - t->body.size());
    t->body.append(data, take);
    t->lastActivity = Clock::now();
    return take == length ? size * count : static_cast<size_t>(take); // short count stops curl
}

size_t onHeader(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->lastActivity = Clock::now();
    return size * count;
}

// "http://" in any letter case goes; the host ends at the first "/", the rest is the path.
std::string curlUrl(const QString& url) {
    QString rest = url;
    if (rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        rest.remove(0, 7);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString host = slash < 0 ? rest : rest.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/") : rest.mid(slash);
    return ("http://" + host.toLocal8Bit() + path.toLocal8Bit()).toStdString();
}

// Runs on the worker. Returns the body that arrived, complete or not.
QByteArray transfer(const Request& r, const std::atomic<bool>& abandoned) {
    Transfer t;
    t.cap = std::max<qint64>(1, r.maxBodyBytes);

    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        return {};
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Accept: " + r.accept).c_str());
    if (!r.useCache) {
        headers = curl_slist_append(headers, "Pragma: no-cache");
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
    }

    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PORT, r.port);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    if (!r.agent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, r.agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, r.connectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    const SystemProxy proxy = SystemHttpProxy();
    if (!proxy.useCurlDefault) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    }

    // The multi loop lets the idle bound and abandonment act within milliseconds; the easy
    // interface would look at them about once a second.
    curl_multi_add_handle(multi, easy);
    const auto idle = std::chrono::milliseconds(std::max(1L, r.idleTimeoutMs));
    bool connected = false;
    int running = 1;
    while (running && !abandoned) {
        if (curl_multi_perform(multi, &running) != CURLM_OK || !running)
            break;
        const auto now = Clock::now();
        if (!connected) {
            curl_off_t connectTime = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
            connected = connectTime > 0;
            t.lastActivity = now; // the connect has its own bound
        }
        if (connected && now - t.lastActivity >= idle)
            break; // silent too long: a broken transfer
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(idle - (now - t.lastActivity));
        const int wait = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 100));
        curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    }

    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    return t.body;
}

} // namespace

HttpFetch::HttpFetch(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    static std::once_flag once;
    std::call_once(once, [] {
        StartHttpLibrary();       // before any worker exists
        dispatcher = new QObject; // lives on this, the user-interface thread
    });
    shared_->owner = this;
}

HttpFetch::~HttpFetch() {
    // No wait: the worker sees the flag, ends its transfer and delivers nothing.
    shared_->owner = nullptr;
    shared_->abandoned = true;
}

bool HttpFetch::Busy() const {
    return shared_->busy;
}

void HttpFetch::GetString() {
    if (shared_->busy)
        return;
    shared_->busy = true;

    Request r;
    r.url = curlUrl(URL);
    r.port = Port;
    r.agent = Agent.toLocal8Bit().toStdString();
    r.accept = AcceptTypes.toLocal8Bit().toStdString();
    r.useCache = UseCache;
    r.connectTimeoutMs = ConnectTimeoutMs;
    r.idleTimeoutMs = IdleTimeoutMs;
    r.maxBodyBytes = MaxBodyBytes;

    std::thread([shared = shared_, r = std::move(r)] {
        const QByteArray body = transfer(r, shared->abandoned);
        if (shared->abandoned)
            return;
        // Qt waits for the handler on a semaphore that thread checkers cannot see; the flag
        // states the same order in the language's terms: the handler is done with the body
        // and the shared state before this thread lets go of them.
        std::atomic<bool> handled{false};
        // Blocks until the handler returned; it runs inside any modal loop of that thread.
        QMetaObject::invokeMethod(
            dispatcher,
            [&shared, &body, &handled] {
                struct Done {
                    std::atomic<bool>& flag;
                    ~Done() { flag.store(true, std::memory_order_release); }
                } done{handled};
                HttpFetch* self = shared->owner;
                if (!self)
                    return;
                // Copies, so a handler may even delete its sender.
                if (!body.isEmpty()) {
                    const auto handler = self->OnDoneString;
                    if (handler)
                        Guarded([&] { handler(self, body); });
                } else {
                    const auto handler = self->OnError;
                    if (handler)
                        Guarded([&] { handler(self); });
                }
                shared->busy = false;
            },
            Qt::BlockingQueuedConnection);
        (void)handled.load(std::memory_order_acquire);
    }).detach();
}

} // namespace platform
