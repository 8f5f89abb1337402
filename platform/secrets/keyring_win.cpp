// Windows protects the password with the account's own data protection: no key, no keyring.
#include "platform/secrets/keyring.h"
#include <QCoreApplication>

namespace platform {

KeyringWatch::~KeyringWatch() = default;

KeyringWatch& keyringWatch() {
    static KeyringWatch watch;
    return watch;
}

void prepareKeys(const std::string&) {}

bool awaitsKeyring(const std::string&) {
    return false;
}

std::vector<KeyNotice> takeKeyNotices() {
    return {};
}

} // namespace platform
