// The key in the Secret Service, through libsecret's blocking calls (run on a worker thread).
// The entry has the layout QtKeychain gave it, so keys kept by earlier versions are found:
// schema "org.qt.keychain", user/server/type attributes, the key as base64 text.
// libsecret, and with it GIO, GObject and their D-Bus, is loaded at the first question that has
// a session bus to ask, not at start: a program whose key lives in the key file, or with no
// bus, never maps them. Its header only gives the calls' types.
#include <libsecret/secret.h> // before anything of Qt: it uses the word "signals"

#include "platform/secrets/keyholder_stores.h"
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <type_traits>

namespace platform::keystores {
namespace {

const char* const kServer = "halvex-radex";
const char* const kUser = "password-key";
const char* const kLabel = "Halvex - Radex ONE password key";

// The calls used, looked up in libsecret and the libraries it brings.
struct Api {
#define HALVEX_CALL(name) decltype(&::name) name = nullptr
    HALVEX_CALL(secret_service_get_sync);
    HALVEX_CALL(secret_service_search_sync);
    HALVEX_CALL(secret_item_get_locked);
    HALVEX_CALL(secret_item_get_secret);
    HALVEX_CALL(secret_item_create_sync);
    HALVEX_CALL(secret_value_get);
    HALVEX_CALL(secret_value_new);
    HALVEX_CALL(secret_value_unref);
    HALVEX_CALL(secret_collection_for_alias_sync);
    HALVEX_CALL(secret_collection_get_locked);
    HALVEX_CALL(secret_attributes_build);
    HALVEX_CALL(g_object_unref);
    HALVEX_CALL(g_clear_error);
    HALVEX_CALL(g_list_free_full);
    HALVEX_CALL(g_hash_table_unref);
    HALVEX_CALL(g_cancellable_new);
    HALVEX_CALL(g_cancellable_cancel);
#undef HALVEX_CALL
};

// Loaded once, by whichever thread asks first, and never unloaded (GLib's types cannot be).
// Null when libsecret is not installed.
const Api* api() {
    static const Api* const loaded = []() -> const Api* {
        void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static Api a;
        bool all = true;
        const auto find = [&](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
            all = all && call;
        };
#define HALVEX_FIND(name) find(a.name, #name)
        HALVEX_FIND(secret_service_get_sync);
        HALVEX_FIND(secret_service_search_sync);
        HALVEX_FIND(secret_item_get_locked);
        HALVEX_FIND(secret_item_get_secret);
        HALVEX_FIND(secret_item_create_sync);
        HALVEX_FIND(secret_value_get);
        HALVEX_FIND(secret_value_new);
        HALVEX_FIND(secret_value_unref);
        HALVEX_FIND(secret_collection_for_alias_sync);
        HALVEX_FIND(secret_collection_get_locked);
        HALVEX_FIND(secret_attributes_build);
        HALVEX_FIND(g_object_unref);
        HALVEX_FIND(g_clear_error);
        HALVEX_FIND(g_list_free_full);
        HALVEX_FIND(g_hash_table_unref);
        HALVEX_FIND(g_cancellable_new);
        HALVEX_FIND(g_cancellable_cancel);
#undef HALVEX_FIND
        return all ? &a : nullptr;
    }();
    return loaded;
}

// Whether a session bus can be reached the way GDBus looks for one: its address in the
// environment, or the user's bus socket in the runtime folder. Without one the keyring cannot
// answer, and libsecret is not worth loading to find that out.
bool sessionBusThere() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st {};
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// What a ServiceCancel holds: the cancellable exists only once libsecret is loaded.
struct CancelState {
    std::mutex lock;
    bool cancelled = false;
    GCancellable* cancellable = nullptr;
};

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
            api()->g_object_unref(p);
    }
};

struct Error {
    GError* e = nullptr;
    ~Error() { api()->g_clear_error(&e); }
};

GHashTable* attributes() {
    return api()->secret_attributes_build(schema(), "user", kUser, "server", kServer, "type",
                                          "base64", nullptr);
}

bool decode(SecretValue* value, SecretKey& key) {
    gsize size = 0;
    const gchar* text = api()->secret_value_get(value, &size);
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

ServiceCancel::ServiceCancel() : handle_(new CancelState) {}
ServiceCancel::~ServiceCancel() {
    auto* state = static_cast<CancelState*>(handle_);
    if (state->cancellable)
        api()->g_object_unref(state->cancellable);
    delete state;
}
void ServiceCancel::cancel() {
    auto* state = static_cast<CancelState*>(handle_);
    const std::lock_guard hold(state->lock);
    state->cancelled = true;
    if (state->cancellable)
        api()->g_cancellable_cancel(state->cancellable);
}

ServiceAnswer askService(bool mayStore, ServiceCancel& cancel) {
    ServiceAnswer answer;
    if (!sessionBusThere())
        return answer;
    const Api* const a = api();
    if (!a)
        return answer; // no libsecret on this system
    auto* state = static_cast<CancelState*>(cancel.handle());
    GCancellable* cancellable = nullptr;
    {
        const std::lock_guard hold(state->lock);
        if (state->cancelled)
            return answer;
        if (!state->cancellable)
            state->cancellable = a->g_cancellable_new();
        cancellable = state->cancellable;
    }
    Error error;
    Ref<SecretService> service{
        a->secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error.e)};
    if (!service.p)
        return answer; // no bus, no keyring, or cancelled
    GHashTable* wanted = attributes();
    // No SECRET_SEARCH_UNLOCK: a locked item stays locked and asks nobody for a password.
    GList* items = a->secret_service_search_sync(
        service.p, schema(), wanted,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable, &error.e);
    bool lockedOnly = false;
    bool found = false;
    for (GList* at = items; at && !found; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        if (a->secret_item_get_locked(item)) {
            lockedOnly = true;
            continue;
        }
        if (SecretValue* value = a->secret_item_get_secret(item)) {
            found = decode(value, answer.key);
            a->secret_value_unref(value);
        }
    }
    a->g_list_free_full(items, a->g_object_unref);
    if (error.e) {
        a->g_hash_table_unref(wanted);
        return answer;
    }
    if (found) {
        a->g_hash_table_unref(wanted);
        answer.kind = ServiceAnswer::Kind::Found;
        return answer;
    }
    answer.kind = ServiceAnswer::Kind::NoKey;
    if (!mayStore || lockedOnly) {
        a->g_hash_table_unref(wanted);
        return answer;
    }
    // Only into a default collection that exists and is unlocked: anything else would make
    // the keyring create one or prompt for its password.
    Ref<SecretCollection> collection{a->secret_collection_for_alias_sync(
        service.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error.e)};
    if (!collection.p || a->secret_collection_get_locked(collection.p)) {
        a->g_hash_table_unref(wanted);
        return answer;
    }
    SecretKey fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    char text[sodium_base64_ENCODED_LEN(sizeof(SecretKey), sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, fresh.data(), fresh.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    SecretValue* value = a->secret_value_new(text, gssize(std::strlen(text)), "text/plain");
    sodium_memzero(text, sizeof text);
    Ref<SecretItem> item{a->secret_item_create_sync(collection.p, schema(), wanted, kLabel, value,
                                                    SECRET_ITEM_CREATE_REPLACE, cancellable,
                                                    &error.e)};
    a->secret_value_unref(value);
    a->g_hash_table_unref(wanted);
    if (item.p) {
        answer.kind = ServiceAnswer::Kind::Stored;
        answer.key = fresh;
    }
    sodium_memzero(fresh.data(), fresh.size());
    return answer;
}

} // namespace platform::keystores
