#include "service/history/historyloader.h"
#include "service/history/heaptrim.h"

HistoryLoader::HistoryLoader(QObject* parent) : QObject(parent) {}

HistoryLoader::~HistoryLoader() {
    stop();
}

void HistoryLoader::stop() {
    if (cancel_)
        cancel_->store(true);
    if (thread_)
        thread_->wait();
}

void HistoryLoader::load(const QString& folder, QDate firstMonth, QDate lastMonth) {
    stop();
    busy_ = true;
    cancel_ = std::make_shared<std::atomic_bool>(false);
    const std::uint64_t generation = ++generation_;
    auto store = std::make_shared<HistoryStore>(folder);
    store->setMonths(firstMonth, lastMonth);
    thread_.reset(QThread::create([this, store, cancel = cancel_, generation] {
        store->refresh(cancel.get());
        returnFreedHeap(); // what the parts of the read held
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, store, generation] {
                if (generation != generation_)
                    return;
                if (thread_)
                    thread_->wait();
                busy_ = false;
                emit loaded(store);
            },
            Qt::QueuedConnection);
    }));
    thread_->start();
}
