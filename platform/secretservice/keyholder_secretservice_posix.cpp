// The key in the Secret Service, through libsecret's blocking calls (run on a worker thread).
// The entry has the layout QtKeychain gave it, so keys kept by earlier versions are found:
// schema "org.qt.keychain", user/server/type attributes, the key as base64 text.
#include <libsecret/secret.h> // before anything of Qt: it uses the word "signals"

#include "platform/secrets/keyholder_stores.h"
#include <cstring>
#include <sodium.h>

namespace platform::keystores {
namespace {

const char* const kServer = "halvex-radex";
const char* const kUser = "password-key";
const char* const kLabel = "Halvex - Radex ONE password key";

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "org.qt.keychain";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"type", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

template <typename T> struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p)
            g_object_unref(p);
    }
};

struct Error {
    GError* e = nullptr;
    ~Error() { g_clear_error(&e); }
};

GHashTable* attributes() {
    return secret_attributes_build(schema(), "user", kUser, "server", kServer, "type", "base64",
                                   nullptr);
}

bool decode(SecretValue* value, SecretKey& key) {
    gsize size = 0;
    const gchar* text = secret_value_get(value, &size);
    if (!text)
        return false;
    SecretKey decoded{};
    size_t length = 0;
    const bool ok = sodium_base642bin(decoded.data(), decoded.size(), text, size, "\r\n", &length,
                                      nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                    length == decoded.size();
    if (ok)
        key = decoded;
    sodium_memzero(decoded.data(), decoded.size());
    return ok;
}

} // namespace

ServiceCancel::ServiceCancel() : handle_(g_cancellable_new()) {}
ServiceCancel::~ServiceCancel() {
    g_object_unref(static_cast<GCancellable*>(handle_));
}
void ServiceCancel::cancel() {
    g_cancellable_cancel(static_cast<GCancellable*>(handle_));
}

ServiceAnswer askService(bool mayStore, ServiceCancel& cancel) {
    auto* cancellable = static_cast<GCancellable*>(cancel.handle());
    ServiceAnswer answer;
    Error error;
    Ref<SecretService> service{
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error.e)};
    if (!service.p)
        return answer; // no bus, no keyring, or cancelled
    GHashTable* wanted = attributes();
    // No SECRET_SEARCH_UNLOCK: a locked item stays locked and asks nobody for a password.
    GList* items = secret_service_search_sync(
        service.p, schema(), wanted,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable, &error.e);
    bool lockedOnly = false;
    bool found = false;
    for (GList* at = items; at && !found; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        if (secret_item_get_locked(item)) {
            lockedOnly = true;
            continue;
        }
        if (SecretValue* value = secret_item_get_secret(item)) {
            found = decode(value, answer.key);
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    if (error.e) {
        g_hash_table_unref(wanted);
        return answer;
    }
    if (found) {
        g_hash_table_unref(wanted);
        answer.kind = ServiceAnswer::Kind::Found;
        return answer;
    }
    answer.kind = ServiceAnswer::Kind::NoKey;
    if (!mayStore || lockedOnly) {
        g_hash_table_unref(wanted);
        return answer;
    }
    // Only into a default collection that exists and is unlocked: anything else would make
    // the keyring create one or prompt for its password.
    Ref<SecretCollection> collection{secret_collection_for_alias_sync(
        service.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error.e)};
    if (!collection.p || secret_collection_get_locked(collection.p)) {
        g_hash_table_unref(wanted);
        return answer;
    }
    SecretKey fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    char text[sodium_base64_ENCODED_LEN(sizeof(SecretKey), sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, fresh.data(), fresh.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    SecretValue* value = secret_value_new(text, gssize(std::strlen(text)), "text/plain");
    sodium_memzero(text, sizeof text);
    Ref<SecretItem> item{secret_item_create_sync(collection.p, schema(), wanted, kLabel, value,
                                                 SECRET_ITEM_CREATE_REPLACE, cancellable,
                                                 &error.e)};
    secret_value_unref(value);
    g_hash_table_unref(wanted);
    if (item.p) {
        answer.kind = ServiceAnswer::Kind::Stored;
        answer.key = fresh;
    }
    sodium_memzero(fresh.data(), fresh.size());
    return answer;
}

} // namespace platform::keystores
