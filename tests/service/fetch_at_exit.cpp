// Starts a fetch and ends the program while it runs ("running") or while its worker waits to
// hand the answer over ("handing-over"). argv: mode, port.
#include "platform/http/httpfetch.h"
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QByteArray mode = argv[1];
    auto* http = new platform::HttpFetch(&app);
    http->setUrl("http://127.0.0.1/x");
    http->options().port = QByteArray(argv[2]).toInt();
    QObject::connect(http, &platform::HttpFetch::done,
                     [](const QByteArray&) { std::puts("event"); });
    QObject::connect(http, &platform::HttpFetch::failed, [] { std::puts("event"); });
    http->get();
    // Hold the thread without taking events so the answer, if any, waits for the hand-off.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (mode == "handing-over")
        return 0; // the instance is never destroyed; static teardown runs with the worker waiting
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    delete http;
    std::puts("quit");
    return 0;
}
