#pragma once
// The two places a key can live. Used only by the key holder.
#include "platform/secrets/keyholder.h"
#include <string>

namespace platform::keystores {

// ---- Key file ----
struct KeyFileRead {
    enum class Status { Missing, Good, Damaged };
    Status status = Status::Missing;
    SecretKey key{};
    std::string cause;        // Damaged: why, in a few words
    std::string damagedPath;  // Damaged: what to set aside (the file, or a file as its folder)
    bool madePrivate = false; // Good: it was readable by others and is now owner-only
};
KeyFileRead readKeyFile(const std::string& path);

// Puts `key` into a new key file; when another process made one first, that file's key.
// Nothing on failure, with errno set.
std::optional<SecretKey> createKeyFile(const std::string& path, const SecretKey& key);

// Renames `path` to a free name beside it ("<path>.damaged", "<path>.damaged-2", ...); the
// new name, or nothing with errno set.
std::optional<std::string> setAside(const std::string& path);

// ---- Secret Service ----
struct ServiceAnswer {
    enum class Kind { Found, Stored, NoKey, NoAnswer };
    Kind kind = Kind::NoAnswer;
    SecretKey key{};
};

// Lets another thread end a question under way.
class ServiceCancel {
public:
    ServiceCancel();
    ~ServiceCancel();
    ServiceCancel(const ServiceCancel&) = delete;
    ServiceCancel& operator=(const ServiceCancel&) = delete;
    void cancel();
    void* handle() const { return handle_; }

private:
    void* handle_;
};

// Blocking, for a worker thread. Looks up the key without unlocking anything; when there is
// none and `mayStore`, keeps a fresh key in the default collection if that exists and is
// unlocked, so the keyring never creates a collection nor prompts.
ServiceAnswer askService(bool mayStore, ServiceCancel& cancel);

} // namespace platform::keystores
