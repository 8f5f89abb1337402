#include "platform/dataprotection.h"
#include "platform/keyholder.h"
#include "platform/keyholder_stores.h"
#include <QFile>
#include <QStandardPaths>
#include <sodium.h>

namespace platform {
namespace {

KeyHolderSetup setup;
std::optional<KnownKeys> known;
bool serviceAnswered = false;

void Forget() {
    if (known) {
        for (auto* key : {&known->file, &known->service})
            if (*key)
                sodium_memzero((*key)->data(), (*key)->size());
    }
    known.reset();
    serviceAnswered = false;
}

bool UsesFile() {
    return setup.holders != KeyHolders::SecretServiceOnly;
}
bool UsesService() {
    return setup.holders != KeyHolders::KeyFileOnly;
}

} // namespace

void SetKeyHolderSetup(const KeyHolderSetup& next) {
    Forget();
    setup = next;
}

std::string KeyFilePath() {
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
const KnownKeys& LookUpKeys() {
    if (!known) {
        known.emplace();
        if (UsesFile())
            known->file = keystores::ReadKeyFile(KeyFilePath());
        if (UsesService()) {
            SecretKey key{};
            const auto answer = keystores::ReadServiceKey(key, setup.secretServiceWaitMs);
            serviceAnswered = answer != keystores::ServiceAnswer::NoAnswer;
            if (answer == keystores::ServiceAnswer::Found)
                known->service = key;
            sodium_memzero(key.data(), key.size());
        }
    }
    return *known;
}

SecretKey KeyForProtecting() {
    LookUpKeys();
    if (known->file)
        return *known->file;
    if (known->service)
        return *known->service;
    SecretKey fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    if (serviceAnswered && keystores::WriteServiceKey(fresh, setup.secretServiceWaitMs)) {
        known->service = fresh;
    } else if (UsesFile()) {
        known->file = keystores::CreateKeyFile(KeyFilePath(), fresh);
    }
    sodium_memzero(fresh.data(), fresh.size());
    if (known->file)
        return *known->file;
    if (known->service)
        return *known->service;
    throw ProtectionError("No place to keep the password key");
}

} // namespace platform
