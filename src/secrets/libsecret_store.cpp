#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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

// One call to the Secret Service, bounded in time. libsecret's calls wait
// without limit on the bus and on the keyring's prompts, and where no bus
// answers (none running, a stuck one, a keyring gone) they would wait for
// good. The call runs on its own thread with a cancellable; at the deadline
// the cancellable is cancelled (which dismisses a prompt and ends a pending
// bus call), and after a short grace the caller goes on with an error even
// if libsecret has not returned: the thread is left to end on its own.
template <class T>
class BoundedCall {
public:
    using Op = std::function<T(GCancellable*)>;

    static std::optional<T> run(Op op, std::chrono::milliseconds deadline) {
        auto call = std::shared_ptr<BoundedCall>(new BoundedCall());
        std::thread([call, op = std::move(op)] {
            T out = op(call->cancellable_);
            std::lock_guard lock(call->mu_);
            call->out_ = std::move(out);
            call->cv_.notify_all();
        }).detach();
        std::unique_lock lock(call->mu_);
        if (call->cv_.wait_for(lock, deadline, [&] { return call->out_.has_value(); })) return std::move(call->out_);
        // Cancelled: what libsecret answers then is only "cancelled".
        g_cancellable_cancel(call->cancellable_);
        call->cv_.wait_for(lock, kGrace, [&] { return call->out_.has_value(); });
        return std::nullopt;
    }

    ~BoundedCall() { g_object_unref(cancellable_); }

private:
    static constexpr std::chrono::milliseconds kGrace{1000};
    BoundedCall() : cancellable_(g_cancellable_new()) {}
    GCancellable* cancellable_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<T> out_;
};

SecretError no_answer(std::chrono::milliseconds deadline) {
    return SecretError{SecretError::Kind::Backend,
                       "Secret Service did not answer within " + std::to_string(deadline.count() / 1000) +
                           " s (no session bus or keyring, or a keyring prompt nobody answered)",
                       true};
}

class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

    Result<std::string, SecretError> read(std::string_view target) override {
        auto out = BoundedCall<Result<std::string, SecretError>>::run(
            [t = std::string(target)](GCancellable* c) { return read_now(t, c); }, deadline_);
        if (!out) return Err{no_answer(deadline_)};
        return std::move(*out);
    }

    Status<SecretError> write(std::string_view target, std::string_view label, std::string_view secret) override {
        auto out = BoundedCall<Status<SecretError>>::run(
            [t = std::string(target), l = std::string(label), v = std::string(secret)](GCancellable* c) {
                return write_now(t, l, v, c);
            },
            deadline_);
        if (!out) return Err{no_answer(deadline_)};
        return std::move(*out);
    }

    Result<bool, SecretError> remove(std::string_view target) override {
        auto out = BoundedCall<Result<bool, SecretError>>::run(
            [t = std::string(target)](GCancellable* c) { return remove_now(t, c); }, deadline_);
        if (!out) return Err{no_answer(deadline_)};
        return std::move(*out);
    }

private:
    static Result<std::string, SecretError> read_now(const std::string& t, GCancellable* cancellable) {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
        if (!service) return Err{backend(error, "Secret Service unavailable")};
        GHashTable* attributes = secret_attributes_build(schema(), "target", t.c_str(), nullptr);
        // Locked items are searched too (and unlocked when the keyring lets
        // us), so a locked keyring is never mistaken for a missing secret.
        GList* items = secret_service_search_sync(
            service, schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            cancellable, &error);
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

    static Status<SecretError> write_now(const std::string& t, const std::string& l, const std::string& secret,
                                         GCancellable* cancellable) {
        GError* error = nullptr;
        // Stored with its length, so that every byte is kept (a C string would
        // end at the first zero byte); libsecret wipes its copy when freed.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), value,
                                                            cancellable, &error, "target", t.c_str(), nullptr);
        secret_value_unref(value);
        if (!stored || error) return Err{backend(error, "Secret Service store failed")};
        return Unit{};
    }

    static Result<bool, SecretError> remove_now(const std::string& t, GCancellable* cancellable) {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), cancellable, &error, "target", t.c_str(), nullptr);
        if (error) return Err{backend(error, "Secret Service delete failed")};
        return static_cast<bool>(removed);
    }

    const std::chrono::milliseconds deadline_;
};

std::atomic<SecretStore*> g_override{nullptr};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds deadline) {
    return std::make_unique<LibsecretStore>(deadline);
}

SecretStore& secret_store() {
    if (SecretStore* s = g_override.load()) return *s;
    static const std::unique_ptr<SecretStore> store = make_libsecret_store();
    return *store;
}

void set_secret_store_for_tests(SecretStore* store) { g_override.store(store); }

}  // namespace ormalux::secrets
