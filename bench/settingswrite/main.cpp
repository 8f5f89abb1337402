// Cost of one keystroke's write: one key update, read-modify-write with fsync and rename.
#include "platform/settingsfile/inifile.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray fileOfLines(int lines) {
    QByteArray text;
    int written = 0;
    for (int section = 0; written < lines - 5; ++section) {
        text += "[OTHER" + QByteArray::number(section) + "]\r\n";
        ++written;
        for (int k = 0; k < 99 && written < lines - 5; ++k, ++written)
            text += "key" + QByteArray::number(k) + "=some value of moderate length\r\n";
    }
    // MAIN last: the scan passes every other line first.
    text += "[MAIN]\r\nPORT=COM1\r\nuser=user_name\r\npwd=password\r\ninterval=60\r\n";
    return text;
}

double medianWriteMs(const QString& path, const QByteArray& content, int writes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) < 0)
        return -1;
    file.close();
    platform::IniFile ini(path);
    std::vector<double> ms;
    QString user = QStringLiteral("u");
    for (int i = 0; i < writes; ++i) {
        user += QChar(u'a' + i % 26); // one more character, as typing does
        if (user.size() > 40)
            user = QStringLiteral("u");
        QElapsedTimer clock;
        clock.start();
        ini.writeString(QStringLiteral("MAIN"), QStringLiteral("user"), user);
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.cfg"));
    const int writes = 300;

    const QByteArray small =
        "[MAIN]\r\nPORT=COM1\r\nuser=user_name\r\npwd=password\r\ninterval=60\r\n";
    const double smallMs = medianWriteMs(path, small, writes);
    std::printf("4-key file (%lld bytes): median %.3f ms per write (%d writes)\n",
                static_cast<long long>(small.size()), smallMs, writes);
    double largeMs = 0;
    for (int lines : {1000, 5000, 10000}) {
        const QByteArray text = fileOfLines(lines);
        const double ms = medianWriteMs(path, text, writes);
        std::printf("%d-line file (%lld bytes): median %.3f ms per write\n", lines,
                    static_cast<long long>(text.size()), ms);
        largeMs = ms;
    }
    std::printf("ratio 10000-line / 4-key: %.1f\n", largeMs / smallMs);
    std::printf("target: 4-key median < 1 ms: %s\n", smallMs < 1.0 ? "met" : "NOT met");
    return 0;
}
