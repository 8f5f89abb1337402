#pragma once
#include "service/history/historystore.h"
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

// Reads the month files a span needs on a worker thread and hands the readings back by a
// signal, so the window stays usable while years of files are read. A later request replaces
// one still running.
class HistoryLoader : public QObject {
    Q_OBJECT
public:
    explicit HistoryLoader(QObject* parent = nullptr);
    ~HistoryLoader() override; // stops a read still running and waits for it

    // The months [firstMonth, lastMonth] of the folder; an invalid date leaves that end open.
    void load(const QString& folder, QDate firstMonth, QDate lastMonth);
    bool busy() const { return busy_; }

signals:
    void loaded(std::shared_ptr<HistoryStore> store);

private:
    void stop();

    // A Qt thread: a std::thread that made Qt objects crashed the Windows build at its end.
    std::unique_ptr<QThread> thread_;
    std::shared_ptr<std::atomic_bool> cancel_;
    std::uint64_t generation_ = 0;
    bool busy_ = false;
};
