#pragma once
// The two places a key can live. Used only by the key holder.
#include "platform/keyholder.h"

namespace platform::keystores {

enum class ServiceAnswer { Found, NotFound, NoAnswer };

// Waits at most waitMs for the Secret Service; a missing or locked keyring is NoAnswer.
ServiceAnswer ReadServiceKey(SecretKey& key, int waitMs);
bool WriteServiceKey(const SecretKey& key, int waitMs);

std::optional<SecretKey> ReadKeyFile(const std::string& path);
// Puts `key` into a new key file; when another process made one first, that file's key.
std::optional<SecretKey> CreateKeyFile(const std::string& path, const SecretKey& key);

} // namespace platform::keystores
