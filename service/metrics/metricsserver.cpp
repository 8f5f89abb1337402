#include "service/metrics/metricsserver.h"
#include "common/addlog.h"
#include <cerrno>
#include <cstring>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening socket on the address, or the reason there is none. Bound here rather than by
// the library so the log can name the cause.
int listenOn(const QString& address, std::uint16_t port, QString& why, std::uint16_t& bound) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int gai = ::getaddrinfo(address.isEmpty() ? nullptr : address.toUtf8().constData(),
                                  service.constData(), &hints, &found);
    if (gai != 0) {
        why = QString::fromLocal8Bit(gai_strerror(gai));
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
            sockaddr_storage local{};
            socklen_t length = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            bound = local.ss_family == AF_INET6
                        ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                        : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
            break;
        }
        why = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

MHD_Result send(MHD_Connection* connection, unsigned status, const QByteArray& body,
                const char* type, const char* allow = nullptr) {
    MHD_Response* response = MHD_create_response_from_buffer(
        size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (allow)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

void gauge(QByteArray& out, const char* name, const char* help, const QByteArray& value,
           const char* type = "gauge") {
    out += QByteArray("# HELP halvex_radex_") + name + ' ' + help + "\n# TYPE halvex_radex_" +
           name + ' ' + type + "\nhalvex_radex_" + name + ' ' + value + '\n';
}

QByteArray centi(quint32 value) {
    return QByteArray::number(value / 100.0, 'g', 12);
}

} // namespace

MetricsServer::MetricsServer(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    const settings::MetricsSettings& s = options_.settings;
    QString why;
    const int fd = listenOn(s.address, s.port, why, port_);
    const QString where = s.address + QLatin1Char(':') + QString::number(s.port);
    if (fd < 0) {
        addLog(QStringLiteral("[ERROR] Metrics: cannot listen on %1 (%2); running without "
                              "metrics.")
                   .arg(where, why));
        return;
    }
    daemon_ =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
                         reinterpret_cast<MHD_AccessHandlerCallback>(&MetricsServer::answer), this,
                         MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
                         unsigned(options_.connectionLimit), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                         unsigned(options_.perAddressLimit), MHD_OPTION_CONNECTION_TIMEOUT,
                         unsigned(options_.timeoutS), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                         size_t(options_.memoryLimitBytes), MHD_OPTION_END);
    if (!daemon_) {
        ::close(fd);
        addLog(QStringLiteral("[ERROR] Metrics: cannot serve on %1; running without metrics.")
                   .arg(where));
        return;
    }
    addLog(
        QStringLiteral("[INFO] Metrics: serving http://%1/metrics.")
            .arg(s.address.contains(QLatin1Char(':'))
                     ? QLatin1Char('[') + s.address + QStringLiteral("]:") + QString::number(port_)
                     : s.address + QLatin1Char(':') + QString::number(port_)));
}

MetricsServer::~MetricsServer() {
    if (daemon_)
        MHD_stop_daemon(daemon_); // closes the listening socket it was given
}

void MetricsServer::onReadingMade(const Reading& reading) {
    std::lock_guard lock(mutex_);
    figures_.last = reading;
}

void MetricsServer::onOutcome(UploadOutcome outcome) {
    std::lock_guard lock(mutex_);
    Figures& f = figures_;
    switch (outcome) {
    case UploadOutcome::ReadingMade:
        ++f.readings[Made];
        f.answered = true;
        break;
    case UploadOutcome::DeviceMissing:
        ++f.readings[DeviceMissing];
        f.answered = false;
        break;
    case UploadOutcome::ReadingFailed:
        ++f.readings[Failed];
        f.answered = false;
        break;
    case UploadOutcome::SubmissionConfirmed:
        ++f.submissions[Confirmed];
        f.lastConfirmed = QDateTime::currentDateTimeUtc();
        break;
    case UploadOutcome::SubmissionRefused:
        ++f.submissions[Refused];
        break;
    case UploadOutcome::SubmissionFailed:
        ++f.submissions[SubmissionFailed];
        break;
    }
}

void MetricsServer::onNotSubmitted() {
    std::lock_guard lock(mutex_);
    ++figures_.submissions[NotSubmitted];
}

void MetricsServer::onIdentified(const QString& serial, const QString& firmware) {
    std::lock_guard lock(mutex_);
    figures_.serial = serial;
    figures_.firmware = firmware;
}

namespace {
// A label value as the text format wants it: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}
} // namespace

QByteArray MetricsServer::text() const {
    Figures f;
    {
        std::lock_guard lock(mutex_);
        f = figures_;
    }
    QByteArray out;
    out.reserve(2048);
    if (f.last) {
        gauge(out, "cpm", "Counts per minute of the last reading.",
              QByteArray::number(f.last->cpm));
        if (f.last->doseRateCentiMicroSvPerHour)
            gauge(out, "dose_rate_microsieverts_per_hour", "Dose rate of the last reading.",
                  centi(*f.last->doseRateCentiMicroSvPerHour));
        if (f.last->doseCentiMicroSv)
            gauge(out, "dose_microsieverts", "Accumulated dose the dosimeter reported last.",
                  centi(*f.last->doseCentiMicroSv));
        gauge(out, "last_reading_timestamp_seconds", "Time of the last reading.",
              QByteArray::number(f.last->utc.toSecsSinceEpoch()));
    }
    if (f.lastConfirmed.isValid())
        gauge(out, "last_confirmed_submission_timestamp_seconds",
              "Time of the last submission the network confirmed.",
              QByteArray::number(f.lastConfirmed.toSecsSinceEpoch()));
    if (f.answered)
        gauge(out, "device_answered", "1 when the dosimeter gave a count in its last cycle.",
              *f.answered ? "1" : "0");
    static const char* const readingNames[] = {"made", "device_missing", "failed"};
    out += "# HELP halvex_radex_readings_total Reading cycles by outcome.\n"
           "# TYPE halvex_radex_readings_total counter\n";
    for (int i = 0; i < kReadings; ++i)
        out += QByteArray("halvex_radex_readings_total{outcome=\"") + readingNames[i] + "\"} " +
               QByteArray::number(f.readings[std::size_t(i)]) + '\n';
    static const char* const submissionNames[] = {"confirmed", "refused", "failed",
                                                  "not_submitted"};
    out += "# HELP halvex_radex_submissions_total Readings by what became of their submission.\n"
           "# TYPE halvex_radex_submissions_total counter\n";
    for (int i = 0; i < kSubmissions; ++i)
        out += QByteArray("halvex_radex_submissions_total{outcome=\"") + submissionNames[i] +
               "\"} " + QByteArray::number(f.submissions[std::size_t(i)]) + '\n';
    out += "# HELP halvex_radex_build_info The program's version.\n"
           "# TYPE halvex_radex_build_info gauge\n"
           "halvex_radex_build_info{version=\"" +
           options_.version.toUtf8() + "\"} 1\n";
    if (!f.serial.isEmpty())
        out += "# HELP halvex_radex_device_info The dosimeter read last: its serial number and "
               "firmware.\n"
               "# TYPE halvex_radex_device_info gauge\n"
               "halvex_radex_device_info{serial=\"" +
               labelValue(f.serial) + "\",firmware=\"" + labelValue(f.firmware) + "\"} 1\n";
    return out;
}

int MetricsServer::answer(void* self, MHD_Connection* connection, const char* url,
                          const char* method, const char*, const char*, size_t* uploadSize,
                          void** state) {
    // A body is never read: it is dropped as it comes, so a large one holds no memory.
    if (*state == nullptr) {
        static int seen;
        *state = &seen;
        if (std::strcmp(url, "/metrics") == 0 &&
            (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0))
            return MHD_YES; // answered once the request is whole
    }
    *uploadSize = 0;
    if (std::strcmp(url, "/metrics") != 0)
        return send(connection, MHD_HTTP_NOT_FOUND, "Not found\n", "text/plain");
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
        return send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n", "text/plain",
                    "GET, HEAD");
    return send(connection, MHD_HTTP_OK, static_cast<MetricsServer*>(self)->text(),
                "text/plain; version=0.0.4; charset=utf-8");
}
