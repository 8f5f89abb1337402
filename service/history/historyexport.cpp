#include "service/history/historyexport.h"
#include "service/history/heaptrim.h"
#include "service/history/historystore.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

HistoryExport::HistoryExport(QObject* parent) : QObject(parent) {}

HistoryExport::~HistoryExport() {
    stop();
}

QString HistoryExport::refusal(const QString& path) {
    // QFileInfo looks at the file itself: lstat for the link, stat for the rest.
    const QFileInfo info(path);
    QString kind;
    if (info.isSymLink())
        kind = QStringLiteral("a symbolic link");
    else if (!info.exists())
        return {};
    else if (info.isDir())
        kind = QStringLiteral("a folder");
    else if (!info.isFile())
        kind = QStringLiteral("a device, pipe or socket");
    else
        return {};
    return QStringLiteral("Unable to export to %1: it is %2, not a regular file")
        .arg(QDir::toNativeSeparators(path), kind);
}

void HistoryExport::stop() {
    if (cancel_)
        cancel_->store(true);
    if (thread_)
        thread_->wait();
}

void HistoryExport::cancel() {
    if (cancel_)
        cancel_->store(true);
}

void HistoryExport::post(std::uint64_t generation, int percent, bool done, bool written,
                         const QString& error) {
    QMetaObject::invokeMethod(
        this,
        [=, this] {
            if (generation != generation_)
                return;
            if (!done) {
                emit progress(percent);
                return;
            }
            if (thread_)
                thread_->wait();
            running_ = false;
            emit finished(written, error);
        },
        Qt::QueuedConnection);
}

void HistoryExport::start(const QString& folder, std::int64_t from, std::int64_t to,
                          const QString& path) {
    stop();
    running_ = true;
    cancel_ = std::make_shared<std::atomic_bool>(false);
    const std::uint64_t generation = ++generation_;
    thread_.reset(QThread::create([=, this, cancel = cancel_] {
        const QString unable =
            QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path);
        bool written = false;
        QString error;
        {
            HistoryStore store(folder);
            store.setMonths(utcMonthOf(from), utcMonthOf(to));
            store.refresh(cancel.get());
            const std::size_t first = store.lowerBound(from);
            const std::size_t last = store.lowerBound(to + 1);
            QSaveFile file(path);
            if (cancel->load()) {
                // cancelled before a byte was written
            } else if (!(error = refusal(path)).isEmpty()) {
            } else if (!file.open(QIODevice::WriteOnly)) {
                error = unable;
            } else {
                bool ok = file.write(kHistoryHeader) >= 0;
                constexpr std::size_t kStep = 16384;
                int shown = -1;
                QByteArray lines;
                for (std::size_t i = first; ok && i < last && !cancel->load(); i += kStep) {
                    lines.clear();
                    store.appendCsvLines(lines, i, std::min(last, i + kStep));
                    ok = file.write(lines) == lines.size();
                    const int percent = int((i - first) * 100 / (last - first));
                    if (percent != shown)
                        post(generation, shown = percent, false, false, {});
                }
                if (cancel->load()) {
                    file.cancelWriting(); // the temporary file goes, the target stays
                } else if (!ok) {
                    error = unable;
                } else if (!(error = refusal(path)).isEmpty()) {
                    // something else was put there meanwhile: leave it
                    file.cancelWriting();
                } else if (!file.commit()) {
                    error = unable;
                } else {
                    written = true;
                }
            }
        }
        returnFreedHeap();
        post(generation, 100, true, written, error);
    }));
    thread_->start();
}
