#pragma once
// The two places a key can live. Used only by the key holder.
#include "platform/secrets/keyholder.h"

namespace platform::keystores {

enum class ServiceAnswer { Found, NotFound, NoAnswer };

// Waits at most waitMs for the Secret Service; a missing or locked keyring is NoAnswer.
ServiceAnswer readServiceKey(SecretKey& key, int waitMs);
bool writeServiceKey(const SecretKey& key, int waitMs);

std::optional<SecretKey> readKeyFile(const std::string& path);
// Puts `key` into a new key file; when another process made one first, that file's key.
std::optional<SecretKey> createKeyFile(const std::string& path, const SecretKey& key);

} // namespace platform::keystores
