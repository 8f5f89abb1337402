// Cost of one keystroke's write: one key update, read-modify-write under the lock, with fsync
// and rename. Measured against the floor of any durable replace of a file of that size: the
// same bytes written to a file beside it, flushed to disk and renamed over it (QSaveFile).
#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sections of other keys, MAIN last (the scan passes every other line first), about `bytes` long.
QByteArray fileOfSize(qsizetype bytes) {
    const QByteArray main =
        "[MAIN]\r\nPORT=COM1\r\nuser=user_name\r\npwd=password\r\ninterval=60\r\n";
    QByteArray text;
    for (int section = 0; text.size() + main.size() + 64 < bytes; ++section) {
        text += "[OTHER" + QByteArray::number(section) + "]\r\n";
        for (int k = 0; k < 99 && text.size() + main.size() + 64 < bytes; ++k)
            text += "key" + QByteArray::number(k) + "=some value of moderate length\r\n";
    }
    return text + main;
}

double median(std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

bool put(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) >= 0;
}

double medianWriteMs(const QString& path, const QByteArray& content, int writes) {
    if (!put(path, content))
        return -1;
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
    return median(ms);
}

double medianFloorMs(const QString& path, const QByteArray& content, int writes) {
    std::vector<double> ms;
    for (int i = 0; i < writes; ++i) {
        QElapsedTimer clock;
        clock.start();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
            !file.commit())
            return -1;
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Beside the executable by default (a real disk); a folder given on the command line else.
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX")
                               : QCoreApplication::applicationDirPath() +
                                     QStringLiteral("/bench-XXXXXX"));
    if (!dir.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("config.cfg"));
    const QString floorPath = dir.filePath(QStringLiteral("floor.cfg"));
    const int writes = 200;

    const QByteArray small =
        "[MAIN]\r\nPORT=COM1\r\nuser=user_name\r\npwd=password\r\ninterval=60\r\n";
    const double smallMs = medianWriteMs(path, small, writes);
    std::printf("4-key file (%lld bytes): median %.3f ms per write (%d writes)\n",
                static_cast<long long>(small.size()), smallMs, writes);
    double largeMs = 0;
    double worstRatio = 0;
    for (qsizetype size :
         {qsizetype(64 * 1024), qsizetype(256 * 1024), platform::inifilestore::kMaxFileBytes}) {
        const QByteArray text = fileOfSize(size);
        const double ms = medianWriteMs(path, text, writes);
        const double floor = medianFloorMs(floorPath, text, writes);
        const double ratio = ms / floor;
        worstRatio = std::max(worstRatio, ratio);
        std::printf("%lld-byte file: median %.3f ms per write, floor %.3f ms, ratio %.2f\n",
                    static_cast<long long>(text.size()), ms, floor, ratio);
        largeMs = ms;
    }
    std::printf("ratio 1 MiB / 4-key: %.1f\n", largeMs / smallMs);
    std::printf("target: 4-key median < 1 ms: %s\n", smallMs < 1.0 ? "met" : "NOT met");
    std::printf("target: every write within 2x the write+fsync+rename floor (worst %.2f): %s\n",
                worstRatio, worstRatio <= 2.0 ? "met" : "NOT met");
    return 0;
}
