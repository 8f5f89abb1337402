#pragma once
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// Writes the readings of a span to a CSV file on a worker thread, with progress, and can be
// cancelled. The lines go to a temporary file beside the target that takes its place only
// when whole, so a cancelled or failed export leaves the target as it was. Only a regular file
// or a free name is written: a device, pipe, socket, folder or link is refused, never replaced.
class HistoryExport : public QObject {
    Q_OBJECT
public:
    explicit HistoryExport(QObject* parent = nullptr);
    ~HistoryExport() override; // cancels an export still running and waits for it

    // Why the path cannot take an export, naming it; empty for a regular file or a free name.
    // It looks at what stands there (without following a link), not at the name.
    static QString refusal(const QString& path);

    // Reads the months of [from, to] (UTC seconds) of the folder again and writes them.
    void start(const QString& folder, std::int64_t from, std::int64_t to, const QString& path);
    void cancel();
    bool running() const { return running_; }

signals:
    void progress(int percent);
    // Written, or the error's text; neither when it was cancelled.
    void finished(bool written, const QString& error);

private:
    void stop();
    void post(std::uint64_t generation, int percent, bool done, bool written, const QString& error);

    // A Qt thread: a std::thread that made Qt objects crashed the Windows build at its end.
    std::unique_ptr<QThread> thread_;
    std::shared_ptr<std::atomic_bool> cancel_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
};
