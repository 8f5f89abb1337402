#include "platform/secrets/keyholder_stores.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace platform::keystores {
namespace {

const QString kService = QStringLiteral("halvex-radex");
const QString kEntry = QStringLiteral("password-key");

struct Outcome {
    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// Runs the job and waits for it in a local loop, bounded, so a keyring that never answers
// (no bus, locked, a prompt nobody sees) cannot hang the program. A job still running when
// the wait ends deletes itself later; the loop's end cuts its link to us.
template <typename Job> Outcome run(Job* job, int waitMs) {
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* j) {
        outcome->done = true;
        outcome->error = j->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j))
            outcome->data = read->binaryData();
        loop.quit();
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(kEntry);
    job->start();
    if (!outcome->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return *outcome;
}

} // namespace

ServiceAnswer readServiceKey(SecretKey& key, int waitMs) {
    if (!QCoreApplication::instance())
        return ServiceAnswer::NoAnswer;
    const Outcome outcome = run(new QKeychain::ReadPasswordJob(kService), waitMs);
    if (!outcome.done)
        return ServiceAnswer::NoAnswer;
    if (outcome.error == QKeychain::EntryNotFound)
        return ServiceAnswer::NotFound;
    if (outcome.error != QKeychain::NoError)
        return ServiceAnswer::NoAnswer;
    if (outcome.data.size() != qsizetype(key.size()))
        return ServiceAnswer::NotFound; // a damaged entry holds no usable key
    std::copy(outcome.data.begin(), outcome.data.end(), key.begin());
    return ServiceAnswer::Found;
}

bool writeServiceKey(const SecretKey& key, int waitMs) {
    if (!QCoreApplication::instance())
        return false;
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setBinaryData(QByteArray(reinterpret_cast<const char*>(key.data()), key.size()));
    const Outcome outcome = run(job, waitMs);
    return outcome.done && outcome.error == QKeychain::NoError;
}

} // namespace platform::keystores
