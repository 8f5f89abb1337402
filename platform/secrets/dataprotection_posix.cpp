#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include <cstring>
#include <sodium.h>
#include <vector>

// XSalsa20-Poly1305 under the per-user key; a value is the prefix and
// base64(nonce || ciphertext with its tag).
namespace platform {
namespace {

void initSodium() {
    if (sodium_init() < 0)
        throw ProtectionError("The cryptographic library cannot start");
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::optional<std::string> open(const std::vector<unsigned char>& blob, const SecretKey& key) {
    const size_t clearSize = blob.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string clear(clearSize, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                   blob.data() + crypto_secretbox_NONCEBYTES,
                                   blob.size() - crypto_secretbox_NONCEBYTES, blob.data(),
                                   key.data()) != 0)
        return std::nullopt;
    return clear;
}

} // namespace

std::string protectText(const std::string& clear) {
    initSodium();
    ProtectingKey protecting = keyForProtecting();
    SecretKey& key = protecting.key;
    std::vector<unsigned char> blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    clear.size());
    randombytes_buf(blob.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(blob.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                          blob.data(), key.data());
    sodium_memzero(key.data(), key.size());
    std::string text(sodium_base64_encoded_len(blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), blob.data(), blob.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return (protecting.holder == Holder::KeyFile ? kProtectedPrefixKeyFile
                                                 : kProtectedPrefixKeyring) +
           text;
}

// The other system's prefix counts as protected too: a file carried over from Windows then
// gives an empty password instead of its blob taken as the password.
bool isProtectedText(const std::string& stored) {
    for (const char* prefix : {kProtectedPrefixKeyFile, kProtectedPrefixKeyring,
                               kProtectedPrefixSodium, kProtectedPrefixWindows})
        if (startsWith(stored, prefix))
            return true;
    return false;
}

std::optional<std::string> unprotectText(const std::string& stored) {
    // The prefix names the holder whose key turns the value back; the older prefix may be
    // either, the key file's first.
    const bool anyKey = startsWith(stored, kProtectedPrefixSodium);
    const bool fileKey = anyKey || startsWith(stored, kProtectedPrefixKeyFile);
    const bool keyringKey = anyKey || startsWith(stored, kProtectedPrefixKeyring);
    if ((!fileKey && !keyringKey) || sodium_init() < 0)
        return std::nullopt;
    const std::string body = stored.substr(std::strlen(kProtectedPrefixSodium));
    if (body.empty())
        return std::nullopt; // and an empty blob has no buffer to hand to the decoder
    std::vector<unsigned char> blob(body.size());
    size_t size = 0;
    if (sodium_base642bin(blob.data(), blob.size(), body.data(), body.size(), nullptr, &size,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    blob.resize(size);
    const KnownKeys& keys = knownKeys();
    for (const auto* key : {fileKey ? &keys.file : nullptr, keyringKey ? &keys.service : nullptr}) {
        if (key && *key) {
            if (auto clear = open(blob, **key))
                return clear;
        }
    }
    return std::nullopt;
}

} // namespace platform
