// A month of 30-second readings (86,400) in the history, the broker back: how long the drain
// takes and how much memory it holds, against the history's own size. Run as
// bench_mqtt_drain [readings]; needs mosquitto on the PATH.
#include "httpserver/testhttpserver.h"
#include "service/history/historyfile.h"
#include "service/mqtt/historybacklog.h"
#include "service/mqtt/mqttpublisher.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

long statusKiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 86400;
    QTemporaryDir dir;
    {
        HistoryFile file(dir.path());
        Reading r;
        r.utc = QDateTime::currentDateTimeUtc().addSecs(-30LL * count);
        for (int i = 0; i < count; ++i) {
            r.cpm = 20 + i % 7;
            r.doseRateCentiMicroSvPerHour = 12 + i % 3;
            r.doseCentiMicroSv = 100 + i / 120;
            file.appendReading(r, i % 2 ? Outcome::NotSubmitted : Outcome::Submitted);
            r.utc = r.utc.addSecs(30);
        }
    }
    const quint16 port = testhttp::closedPort();
    QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
    conf.open(QIODevice::WriteOnly);
    conf.write("listener " + QByteArray::number(port) +
               " 127.0.0.1\nallow_anonymous true\n"
               "max_queued_messages 0\nuser root\n");
    conf.close();
    QProcess broker;
    broker.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
    if (!broker.waitForStarted(5000)) {
        std::printf("mosquitto did not start\n");
        return 1;
    }
    QThread::msleep(300);

    MqttPublisher::Options o;
    o.settings.host = QStringLiteral("127.0.0.1");
    o.settings.port = port;
    o.settings.prefix = QStringLiteral("bench/radex");
    o.historyFolder = dir.path();
    o.maxPerSecond = 1000000; // the rate bound lifted: what the drain itself costs
    HistoryBacklog start(dir.path());
    start.seek({});
    const std::optional<HistoryBacklog::Entry> first = start.next();
    HistoryPosition zero{first->end.fileName, 0, 0};
    writeCursor(dir.filePath(QStringLiteral("mqtt-cursor")),
                o.settings.host + QStringLiteral(":") + QString::number(port) +
                    QStringLiteral(" ") + o.settings.prefix,
                zero);

    const long rssBefore = statusKiB("VmRSS:");
    QElapsedTimer t;
    t.start();
    MqttPublisher publisher(o);
    long peak = rssBefore;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout,
                     [&] { peak = std::max(peak, statusKiB("VmRSS:")); });
    sample.start(20);
    QObject::connect(&publisher, &MqttPublisher::caughtUp, &app, [&] { app.quit(); });
    QTimer::singleShot(600000, &app, [&] { app.quit(); });
    app.exec();
    const double seconds = t.elapsed() / 1000.0;
    const qint64 acked = publisher.acknowledged();
    qint64 historyBytes = 0;
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList({QStringLiteral("history-*.csv")}))
        historyBytes += f.size();
    std::printf("drain: %lld of %d readings acknowledged in %.1f s (%.0f/s unbounded; at the "
                "default bound of %d/s: %.0f s)\n",
                acked, count, seconds, acked / seconds, MqttPublisher::Options{}.maxPerSecond,
                double(count) / MqttPublisher::Options{}.maxPerSecond);
    // Constant in the number of readings: run with another count to compare.
    std::printf("memory: resident %ld KiB before, peak %ld KiB during: +%ld KiB, against %lld KiB "
                "of history on disk\n",
                rssBefore, peak, peak - rssBefore, historyBytes / 1024);
    broker.terminate();
    broker.waitForFinished(3000);
    return acked == count ? 0 : 1;
}
