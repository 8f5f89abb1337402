#pragma once
// The random per-user key under which the password is protected on POSIX systems, and where it
// is kept: a key file only the user can read, or the user's keyring (Secret Service). The
// keyring is asked on a worker thread only; nothing here waits for it.
#include <array>
#include <optional>
#include <string>

namespace platform {

using SecretKey = std::array<unsigned char, 32>;

enum class KeyHolders { SecretServiceThenFile, SecretServiceOnly, KeyFileOnly };

struct KeyHolderSetup {
    KeyHolders holders = KeyHolders::SecretServiceThenFile;
    std::string keyFileFolder;       // empty: the user's data folder
    int secretServiceWaitMs = 10000; // a background question still out after this is given up
};

// Chooses the holders (tests) and forgets every key and answer so far.
void setKeyHolderSetup(const KeyHolderSetup& setup);

// The full path of the key file in the current setup.
std::string keyFilePath();

// The keys known now. The key file is read once (it is local and never makes anyone wait);
// the keyring's key only once its background answer came.
struct KnownKeys {
    std::optional<SecretKey> file;
    std::optional<SecretKey> service;
};
const KnownKeys& knownKeys();

enum class KeyringState { NotAsked, Asking, Answered };
KeyringState keyringState();

// Starts the background question to the keyring, once per setup. When no key file holds a
// key it may keep a new key there, but only in an unlocked default collection.
void askKeyring();

// The key new values are protected with, and which holder keeps it: a key known now, else a
// new key file (a damaged one is set aside first). Throws ProtectionError naming the key file
// and the cause when none can be kept.
enum class Holder { KeyFile, Keyring };
struct ProtectingKey {
    SecretKey key;
    Holder holder;
};
ProtectingKey keyForProtecting();

} // namespace platform
