#pragma once
// The random per-user key under which the password is protected on POSIX systems, and where it
// is kept: the user's Secret Service when one answers, else a key file only the user can read.
#include <array>
#include <optional>
#include <string>

namespace platform {

using SecretKey = std::array<unsigned char, 32>;

enum class KeyHolders { SecretServiceThenFile, SecretServiceOnly, KeyFileOnly };

struct KeyHolderSetup {
    KeyHolders holders = KeyHolders::SecretServiceThenFile;
    std::string keyFileFolder;       // empty: the user's data folder
    int secretServiceWaitMs = 10000; // long enough to answer an unlock prompt
};

// Chooses the holders (tests) and forgets every key looked up so far.
void setKeyHolderSetup(const KeyHolderSetup& setup);

// The full path of the key file in the current setup.
std::string keyFilePath();

// The keys that exist, looked up once per process: the key file wins over the Secret Service
// when both hold one, since it is there whether or not a keyring answers.
struct KnownKeys {
    std::optional<SecretKey> file;
    std::optional<SecretKey> service;
};
const KnownKeys& lookUpKeys();

// The key new values are protected with; makes one when none exists. Throws ProtectionError
// when no holder can keep it.
SecretKey keyForProtecting();

} // namespace platform
