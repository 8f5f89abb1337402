// Round trip of one fetch on loopback (start to done handler on the user-interface thread) and
// the resident memory a fetch leaves behind.
#include "httpserver/testhttpserver.h"
#include "platform/http/httpfetch.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One fetch, waited for in a local loop; returns microseconds.
double fetchOnce(platform::HttpFetch& f, QEventLoop& loop) {
    QElapsedTimer clock;
    clock.start();
    f.get();
    loop.exec();
    return static_cast<double>(clock.nsecsElapsed()) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    const int memoryRounds = argc > 2 ? std::atoi(argv[2]) : 3000;

    testhttp::Server server;
    server.setReply(testhttp::Reply::text("ok<br>"));
    platform::HttpFetch f;
    f.options().agent = "Radex ONE - Halvex interface by Zeltor";
    f.setUrl("http://127.0.0.1/halvex.php?function=submit&user=u&password=p&unit=CPM&value=1");
    f.options().port = server.port();
    QEventLoop loop;
    int failures = 0;
    QObject::connect(&f, &platform::HttpFetch::done, [&](const QByteArray&) { loop.quit(); });
    QObject::connect(&f, &platform::HttpFetch::failed, [&] {
        ++failures;
        loop.quit();
    });

    for (int i = 0; i < 50; ++i)
        fetchOnce(f, loop);
    server.clearRequests();

    std::vector<double> us;
    for (int i = 0; i < rounds; ++i)
        us.push_back(fetchOnce(f, loop));
    std::sort(us.begin(), us.end());
    server.clearRequests();

    const long before = residentKiB();
    for (int i = 0; i < memoryRounds; ++i) {
        fetchOnce(f, loop);
        if (i % 100 == 0)
            server.clearRequests();
    }
    server.clearRequests();
    const long after = residentKiB();

    std::printf("loopback round trip, %d fetches: median %.0f us, p90 %.0f us, min %.0f us, "
                "max %.0f us\n",
                rounds, us[us.size() / 2], us[us.size() * 9 / 10], us.front(), us.back());
    std::printf("resident memory: %ld KiB before, %ld KiB after %d more fetches: %.3f KiB per "
                "fetch\n",
                before, after, memoryRounds, static_cast<double>(after - before) / memoryRounds);
    std::printf("failed fetches: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
