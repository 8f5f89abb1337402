#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/secrets/keyholder_stores.h"
#include <QFile>
#include <QStandardPaths>
#include <sodium.h>

namespace platform {
namespace {

KeyHolderSetup setup;
std::optional<KnownKeys> known;
bool serviceAnswered = false;

void forget() {
    if (known) {
        for (auto* key : {&known->file, &known->service})
            if (*key)
                sodium_memzero((*key)->data(), (*key)->size());
    }
    known.reset();
    serviceAnswered = false;
}

bool usesFile() {
    return setup.holders != KeyHolders::SecretServiceOnly;
}
bool usesService() {
    return setup.holders != KeyHolders::KeyFileOnly;
}

} // namespace

void setKeyHolderSetup(const KeyHolderSetup& next) {
    forget();
    setup = next;
}

std::string keyFilePath() {
    std::string folder = setup.keyFileFolder;
    if (folder.empty())
        folder = QFile::encodeName(
                     QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/halvex-radex"))
                     .toStdString();
    return folder + "/password.key";
}

// Asked once per process: a keyring that did not answer is not waited for again at every
// keystroke.
const KnownKeys& lookUpKeys() {
    if (!known) {
        known.emplace();
        if (usesFile())
            known->file = keystores::readKeyFile(keyFilePath());
        if (usesService()) {
            SecretKey key{};
            const auto answer = keystores::readServiceKey(key, setup.secretServiceWaitMs);
            serviceAnswered = answer != keystores::ServiceAnswer::NoAnswer;
            if (answer == keystores::ServiceAnswer::Found)
                known->service = key;
            sodium_memzero(key.data(), key.size());
        }
    }
    return *known;
}

SecretKey keyForProtecting() {
    lookUpKeys();
    if (known->file)
        return *known->file;
    if (known->service)
        return *known->service;
    SecretKey fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    if (serviceAnswered && keystores::writeServiceKey(fresh, setup.secretServiceWaitMs)) {
        known->service = fresh;
    } else if (usesFile()) {
        known->file = keystores::createKeyFile(keyFilePath(), fresh);
    }
    sodium_memzero(fresh.data(), fresh.size());
    if (known->file)
        return *known->file;
    if (known->service)
        return *known->service;
    throw ProtectionError("No place to keep the password key");
}

} // namespace platform
