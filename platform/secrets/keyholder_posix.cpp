#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/secrets/keyholder_stores.h"
#include "platform/secrets/keyring.h"
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <sodium.h>
#include <thread>

namespace platform {
namespace {

// One question to the keyring, on its own thread. The thread never touches the state below:
// its answer is handed to the UI thread, which drops it when the setup changed meanwhile.
struct Question {
    keystores::ServiceCancel cancel;
    std::atomic<bool> done{false};
    std::thread thread;
    ~Question() {
        if (thread.joinable()) { // only when the application object was never destroyed
            cancel.cancel();
            thread.join();
        }
    }
};

KeyHolderSetup setup;
int generation = 0;
bool fileRead = false;
keystores::KeyFileRead fileState;
KnownKeys known;
KeyringState keyring = KeyringState::NotAsked;
std::vector<KeyNotice> notices;
std::list<std::unique_ptr<Question>> questions; // joined once done, or when the watch goes
QPointer<KeyringWatch> watch;

void wipe(std::optional<SecretKey>& key) {
    if (key)
        sodium_memzero(key->data(), key->size());
    key.reset();
}

void forget() {
    wipe(known.file);
    wipe(known.service);
    sodium_memzero(fileState.key.data(), fileState.key.size());
    fileState = {};
    fileRead = false;
    keyring = KeyringState::NotAsked;
    notices.clear();
    ++generation;
    for (auto& q : questions)
        q->cancel.cancel();
}

void reapQuestions() {
    for (auto it = questions.begin(); it != questions.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = questions.erase(it);
        } else {
            ++it;
        }
    }
}

bool usesFile() {
    return setup.holders != KeyHolders::SecretServiceOnly;
}
bool usesService() {
    return setup.holders != KeyHolders::KeyFileOnly;
}

void readFileOnce() {
    if (fileRead || !usesFile())
        return;
    fileRead = true;
    const std::string path = keyFilePath();
    fileState = keystores::readKeyFile(path);
    using Status = keystores::KeyFileRead::Status;
    if (fileState.status == Status::Good) {
        known.file = fileState.key;
        if (fileState.madePrivate)
            notices.push_back({KeyNotice::Kind::LogLine,
                               "[INFO] The password key file " + path +
                                   " could be read by others; it is now readable by you alone."});
    } else if (fileState.status == Status::Damaged) {
        notices.push_back({KeyNotice::Kind::LogLine, "[ERROR] The password key file " + path +
                                                         " cannot be used: " + fileState.cause +
                                                         "."});
    }
    sodium_memzero(fileState.key.data(), fileState.key.size());
}

std::string prefixOf(const std::string& stored) {
    return stored.substr(0, std::strlen(kProtectedPrefixSodium));
}

// Whether the keyring's key may be the one that turns `stored` back.
bool mayNeedKeyring(const std::string& stored) {
    const std::string prefix = prefixOf(stored);
    return prefix == kProtectedPrefixKeyring || prefix == kProtectedPrefixSodium;
}

} // namespace

KeyringWatch::~KeyringWatch() {
    for (auto& q : questions)
        q->cancel.cancel();
    for (auto& q : questions)
        q->thread.join();
    questions.clear();
    if (keyring == KeyringState::Asking)
        keyring = KeyringState::Answered;
}

KeyringWatch& keyringWatch() {
    if (!watch) {
        watch = new KeyringWatch(QCoreApplication::instance());
    }
    return *watch;
}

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

const KnownKeys& knownKeys() {
    readFileOnce();
    return known;
}

KeyringState keyringState() {
    return keyring;
}

void askKeyring() {
    if (keyring != KeyringState::NotAsked)
        return;
    readFileOnce();
    if (!usesService() || !QCoreApplication::instance()) {
        keyring = KeyringState::Answered;
        return;
    }
    keyring = KeyringState::Asking;
    KeyringWatch& target = keyringWatch();
    reapQuestions();
    auto question = std::make_unique<Question>();
    Question* q = question.get();
    const int asked = generation;
    const bool mayStore = !known.file;
    KeyringWatch* to = &target; // outlives the thread: its end joins it
    q->thread = std::thread([q, asked, mayStore, to] {
        auto answer =
            std::make_shared<keystores::ServiceAnswer>(keystores::askService(mayStore, q->cancel));
        QMetaObject::invokeMethod(
            to,
            [asked, answer] {
                using Kind = keystores::ServiceAnswer::Kind;
                const bool current = asked == generation && keyring == KeyringState::Asking;
                if (current && (answer->kind == Kind::Found || answer->kind == Kind::Stored))
                    known.service = answer->key;
                sodium_memzero(answer->key.data(), answer->key.size());
                if (!current)
                    return;
                keyring = KeyringState::Answered;
                if (watch)
                    emit watch->answered();
            },
            Qt::QueuedConnection);
        q->done = true;
    });
    questions.push_back(std::move(question));
    // A keyring that does not answer in time is given up: the key file serves meanwhile.
    QTimer::singleShot(std::max(0, setup.secretServiceWaitMs), &target, [q, asked] {
        if (asked != generation)
            return;
        for (auto& each : questions)
            if (each.get() == q)
                q->cancel.cancel();
    });
}

ProtectingKey keyForProtecting() {
    readFileOnce();
    if (known.file)
        return {*known.file, Holder::KeyFile};
    if (known.service)
        return {*known.service, Holder::Keyring};
    if (!usesFile())
        throw ProtectionError("The keyring holds no password key");
    const std::string path = keyFilePath();
    std::string setAsideNote;
    if (fileState.status == keystores::KeyFileRead::Status::Damaged) {
        // A damaged key turns nothing back: keep it for whoever wants to look, make a new one.
        const auto aside = keystores::setAside(fileState.damagedPath);
        if (!aside)
            throw ProtectionError("The password key file " + path + " cannot be used (" +
                                  fileState.cause + ") nor set aside: " + std::strerror(errno));
        setAsideNote = "The password key file " + path + " could not be used (" + fileState.cause +
                       "). It was kept as " + *aside + " and a new key was made.";
    }
    SecretKey fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    known.file = keystores::createKeyFile(path, fresh);
    const int error = errno;
    sodium_memzero(fresh.data(), fresh.size());
    if (!known.file)
        throw ProtectionError("Unable to keep the password key in " + path + ": " +
                              std::strerror(error));
    fileState = {};
    fileState.status = keystores::KeyFileRead::Status::Good;
    if (!setAsideNote.empty())
        notices.push_back({KeyNotice::Kind::ErrorBox, setAsideNote});
    return {*known.file, Holder::KeyFile};
}

void prepareKeys(const std::string& stored) {
    readFileOnce();
    if (keyring != KeyringState::NotAsked || !usesService())
        return;
    const bool fileOpensIt = known.file && isProtectedText(stored) && unprotectText(stored);
    if (!known.file || (mayNeedKeyring(stored) && !fileOpensIt))
        askKeyring();
}

bool awaitsKeyring(const std::string& stored) {
    return usesService() && keyring != KeyringState::Answered && mayNeedKeyring(stored) &&
           !unprotectText(stored);
}

std::vector<KeyNotice> takeKeyNotices() {
    return std::exchange(notices, {});
}

} // namespace platform
