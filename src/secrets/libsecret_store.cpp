#include <libsecret/secret.h>

#include <atomic>

#include "secrets/secret_store.h"

namespace ormalux::secrets {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.tellwrightsystems.ormalux.Secret",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

SecretError backend(GError* error, std::string_view what) {
    std::string message(what);
    if (error) {
        message += ": ";
        message += error->message;
        g_error_free(error);
    }
    return SecretError{SecretError::Kind::Backend, message};
}

class LibsecretStore : public SecretStore {
public:
    Result<std::string, SecretError> read(std::string_view target) override {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service) return Err{backend(error, "Secret Service unavailable")};
        std::string t(target);
        GHashTable* attributes = secret_attributes_build(schema(), "target", t.c_str(), nullptr);
        // Locked items are searched too (and unlocked when the keyring lets
        // us), so a locked keyring is never mistaken for a missing secret.
        GList* items = secret_service_search_sync(
            service, schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &error);
        g_hash_table_unref(attributes);
        g_object_unref(service);
        if (error) return Err{backend(error, "Secret Service search failed")};
        if (!items) return Err{SecretError{SecretError::Kind::NotFound, {}}};
        Result<std::string, SecretError> out = Err{SecretError{SecretError::Kind::Backend, "secret is locked"}};
        for (GList* it = items; it; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            if (secret_item_get_locked(item)) continue;
            SecretValue* value = secret_item_get_secret(item);
            if (!value) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            out = std::string(bytes, length);
            secret_value_unref(value);
            break;
        }
        g_list_free_full(items, g_object_unref);
        return out;
    }

    Status<SecretError> write(std::string_view target, std::string_view label, std::string_view secret) override {
        GError* error = nullptr;
        std::string t(target), l(label);
        // Stored with its length, so that every byte is kept (a C string would
        // end at the first zero byte); libsecret wipes its copy when freed.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), value,
                                                            nullptr, &error, "target", t.c_str(), nullptr);
        secret_value_unref(value);
        if (!stored || error) return Err{backend(error, "Secret Service store failed")};
        return Unit{};
    }

    Result<bool, SecretError> remove(std::string_view target) override {
        GError* error = nullptr;
        std::string t(target);
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
        if (error) return Err{backend(error, "Secret Service delete failed")};
        return static_cast<bool>(removed);
    }
};

std::atomic<SecretStore*> g_override{nullptr};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() { return std::make_unique<LibsecretStore>(); }

SecretStore& secret_store() {
    if (SecretStore* s = g_override.load()) return *s;
    static const std::unique_ptr<SecretStore> store = make_libsecret_store();
    return *store;
}

void set_secret_store_for_tests(SecretStore* store) { g_override.store(store); }

}  // namespace ormalux::secrets
