/*
 * Turns three key names into one opaque target and reads, writes and deletes the secret stored
 * under it. SecretBackend checks its input, calls the store and sorts the outcome into a
 * SecretStoreError, whose kind callers act on. The three text functions then turn that error into
 * the message for the operation at hand. Callers rely on NotFound meaning that the secret is
 * absent, because pruning drops entries on that answer.
 */
#include "services/provider_keys/key_secrets.h"

#include "util/hash.h"
#include "util/utf8.h"

namespace ormalux::services::provider_keys {
namespace {

using Kind = SecretStoreError::Kind;

// What the desktop's keyring tools show for every provider key; it names no
// profile, provider or key, since the target exists to keep those unreadable.
constexpr std::string_view kLabel = "Ormalux provider API key";

Err<SecretStoreError> fail(Kind kind, std::string detail) { return Err{SecretStoreError{kind, std::move(detail)}}; }

// Where the first ill-formed UTF-8 sequence starts.
std::string utf8_fault(std::string_view bytes) {
    // The length of the valid prefix is also the index of the first bad byte, so the text must
    // really be ill-formed when this is called. For "ab" followed by the byte 0xFF the index is 2.
    // The message gives only position and length, so no part of the secret gets into an error
    // text.
    size_t at = valid_utf8_prefix(bytes), bad = 1;
    utf8_sequence_length(bytes.data() + at, bytes.data() + bytes.size(), bad);
    return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(at);
}

}  // namespace

std::string credential_target_name(std::string_view profile_id, std::string_view provider_id,
                                   std::string_view key_name) {
    // The zero bytes keep the parts apart: without them "ab" + "c" and "a" + "bc" would hash
    // alike. The length 1 is spelled out because a string_view made from "\0" alone would be
    // empty. The target is 85 bytes long, 21 of prefix and 64 of hex. Changing the order,
    // separators or prefix would make stored secrets unfindable, and pruning would then drop their
    // entries.
    Sha256 h;
    h.update(profile_id);
    h.update(std::string_view("\0", 1));
    h.update(provider_id);
    h.update(std::string_view("\0", 1));
    h.update(key_name);
    return std::string(kTargetPrefix) + h.hex_digest();
}

// A refused delete reads "secret_delete_failed:SecretClear:<why>": the store call's name comes
// from remove, the prefix from here.
std::string display_text(const SecretStoreError& e) {
    switch (e.kind) {
        case Kind::NotFound:
            return "secret_not_found";
        case Kind::WriteFailed:
            return "secret_write_failed:" + e.detail;
        case Kind::ReadFailed:
            return "secret_read_failed:" + e.detail;
        case Kind::DeleteFailed:
            return "secret_delete_failed:" + e.detail;
        case Kind::BackendError:
            return "secret_backend_error:" + e.detail;
        case Kind::InvalidInput:
            return "secret_invalid_input:" + e.detail;
    }
    // The switch has a case for each kind and returns in all of them; a new kind needs its own
    // case here and in the two functions below, or its text would be empty.
    return {};
}

// A read does not produce WriteFailed or DeleteFailed, so those carry a marker that shows an error
// from the wrong operation. BackendError keeps its own prefix in all three text functions.
std::string secret_get_error_text(const SecretStoreError& e) {
    switch (e.kind) {
        case Kind::NotFound:
            return "secret_get_failed:No matching entry found in secure storage";
        case Kind::WriteFailed:
            return "secret_get_failed:write_during_get:" + e.detail;
        case Kind::ReadFailed:
            return "secret_get_failed:" + e.detail;
        case Kind::DeleteFailed:
            return "secret_get_failed:delete_during_get:" + e.detail;
        case Kind::BackendError:
            return "secret_backend_error:" + e.detail;
        case Kind::InvalidInput:
            return "secret_get_failed:" + e.detail;
    }
    return {};
}

// An oversized secret arrives as InvalidInput with "secret_too_long" and leaves as
// "secret_set_failed:secret_too_long".
std::string secret_set_error_text(const SecretStoreError& e) {
    switch (e.kind) {
        case Kind::NotFound:
            return "secret_set_failed:unexpected_notfound_on_set";
        case Kind::WriteFailed:
            return "secret_set_failed:" + e.detail;
        case Kind::ReadFailed:
            return "secret_set_failed:read_during_set:" + e.detail;
        case Kind::DeleteFailed:
            return "secret_set_failed:delete_during_set:" + e.detail;
        case Kind::BackendError:
            return "secret_backend_error:" + e.detail;
        case Kind::InvalidInput:
            return "secret_set_failed:" + e.detail;
    }
    return {};
}

// Static, so a caller can test a secret before changing anything, as provider_key_set does before
// its save. Sizes are bytes, not characters: 2,560 pass, 2,561 do not.
Status<SecretStoreError> SecretBackend::check_write(std::string_view target, std::string_view secret) {
    if (target.empty()) return fail(Kind::InvalidInput, "empty_identifier");
    if (secret.empty()) return fail(Kind::InvalidInput, "empty_secret");
    if (target.size() > kMaxTargetBytes) return fail(Kind::InvalidInput, "target_too_long");
    if (secret.size() > kMaxSecretBytes) return fail(Kind::InvalidInput, "secret_too_long");
    return Unit{};
}

Status<SecretStoreError> SecretBackend::write(std::string_view target, std::string_view secret) {
    // Repeated here even though a caller may have checked already, so a direct write obeys the
    // same limits.
    ORMA_TRY(check_write(target, secret));
    auto written = store_.write(target, kLabel, secret);
    if (!written) return fail(Kind::WriteFailed, "SecretStore:" + written.error().message);
    return Unit{};
}

Result<SecretText, SecretStoreError> SecretBackend::read(std::string_view target) {
    if (target.empty()) return fail(Kind::InvalidInput, "empty_identifier");
    auto stored = store_.read(target);
    if (!stored) {
        // Kept apart from the other failures, because callers treat NotFound as proof that the
        // secret is gone.
        if (stored.error().not_found()) return fail(Kind::NotFound, {});
        return fail(Kind::ReadFailed, "SecretLookup:" + stored.error().message);
    }
    // Wrapped before the UTF-8 check, so the bytes are already held by SecretText when bad input
    // makes the function return early.
    SecretText secret = SecretText::take(*stored);
    if (!is_valid_utf8(secret.view())) return fail(Kind::ReadFailed, "blob_not_utf8:" + utf8_fault(secret.view()));
    return secret;
}

Status<SecretStoreError> SecretBackend::remove(std::string_view target) {
    if (target.empty()) return fail(Kind::InvalidInput, "empty_identifier");
    auto removed = store_.remove(target);
    // Two different questions: the first test is whether the store call failed, the next whether
    // it found something to delete. provider_key_remove accepts the second outcome and stops on
    // the first.
    if (!removed) return fail(Kind::DeleteFailed, "SecretClear:" + removed.error().message);
    if (!*removed) return fail(Kind::NotFound, {});
    return Unit{};
}

// Returned by value, but each copy holds a reference to the same store, so the store must outlive
// the backends made here.
SecretBackend secret_backend() { return SecretBackend(secrets::secret_store()); }

}  // namespace ormalux::services::provider_keys
