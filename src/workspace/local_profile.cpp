/*
 * Creates and checks the one local sign-in, which lives in two places: a credential file with the
 * password's hash and the profile part of the state document. Creation loads the document, makes
 * an id and a hash, swaps the credential file, saves the document and seals an audit event.
 * Verification loads both, compares, saves the new status and seals the outcome. Id and hash are
 * made before the swap, so a failure there leaves the old credential in place.
 */
#include "workspace/local_profile.h"

#include <cstdio>
#include <optional>
#include <system_error>

#include "audit/seal.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/utf8.h"
#include "workspace/data_folder.h"
#include "workspace/deep_freeze_state.h"
#include "workspace/password_hash.h"
#include "workspace/unicode_space.h"

namespace ormalux::workspace {
namespace fs = std::filesystem;

namespace {

// The profile id goes in as it is and again as its SHA-256 digest, while the payload arrives
// already hashed, so a display name never enters the request as text.
AuditSealRequest profile_seal(std::string event_type, const std::string& profile_id, std::string payload_hash,
                              bool approved) {
    AuditSealRequest req;
    req.event_type = std::move(event_type);
    req.profile_id = profile_id;
    req.authenticator_hash = sha256_hex(profile_id);
    req.payload_hash = std::move(payload_hash);
    req.risk_tier = "medium";
    req.approved = approved;
    return req;
}

// Replaces the credential file and gives back what it held, so that a later
// failure can put the old credential back.
struct CredentialSwap {
    fs::path path;
    // No value makes undo() remove the file; an empty string is a value and is written back as an
    // empty file.
    std::optional<std::string> previous;

    Status<> undo() const {
        if (previous) return write_file_atomic(path, *previous);
        std::error_code ec;
        fs::remove(path, ec);
        return ok_status();
    }
};

Result<CredentialSwap> replace_credential(const AppHandle& app, std::string_view phc) {
    ORMA_ASSIGN_OR_RETURN(auto path, local_credential_path(app));
    std::error_code ec;
    create_private_directories(path.parent_path(), ec);
    if (ec) return err("Failed to create local credential directory: " + ec.message());
    CredentialSwap swap{path, std::nullopt};
    // The old text has to be read before the write below replaces it.
    if (entry_exists(path)) {
        if (auto old = read_file(path)) swap.previous = std::move(*old);
    }
    ORMA_TRY_WITH(write_file_atomic(path, phc), "Failed to write local credential hash: ");
    return swap;
}

}  // namespace

Result<std::string> read_local_credential_hash(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto path, local_credential_path(app));
    auto text = read_file(path);
    if (!text || !is_valid_utf8(*text)) return err("No local profile credential exists.");
    // Without the trim a hash file ending in a newline would fail in parse_phc, since '\n' is no
    // base64 character.
    return std::string(trim_white_space(*text));
}

Result<records::ProfileSealResult> create_local_profile(const AppHandle& app,
                                                        const records::CreateLocalProfileRequest& request) {
    // The name is counted and stored trimmed; the password is counted and hashed exactly as given,
    // outer spaces included.
    std::string name(trim_white_space(request.display_name));
    if (scalar_count(name) < 2) return err("Display name must be at least 2 characters.");
    if (scalar_count(request.password) < 8) return err("Password/Auth ID must be at least 8 characters.");

    ORMA_ASSIGN_OR_RETURN(auto state, load_deep_freeze_state(app));
    auto profile_id = new_profile_id();
    ORMA_TRY_WITH(profile_id, "Failed to hash local credential: ");
    auto phc = hash_password(request.password);
    ORMA_TRY_WITH(phc, "Failed to hash local credential: ");

    // This refers into `state`, so it must not be used after `state` is moved into the save below.
    records::LocalProfileState& profile = state.profile;
    profile.profile_id = *profile_id;
    profile.display_name = name;
    profile.has_local_credential = true;
    // Creating a profile does not sign it in; verify_local_profile sets SignedInPlaceholder on a
    // match.
    profile.auth_status = records::AuthStatus::ConsentRequired;
    profile.linked_account.reset();

    ORMA_ASSIGN_OR_RETURN(auto swap, replace_credential(app, *phc));
    // The document and the credential belong together: when the document
    // cannot be saved the old credential comes back, so the old profile keeps
    // the hash its stored data depends on.
    auto saved = save_deep_freeze_state(app, std::move(state));
    if (!saved) {
        if (auto undone = swap.undo(); !undone) {
            std::fprintf(stderr, "[local_profile] restoring the previous credential failed: %s\n",
                         undone.error().c_str());
        }
        return err(saved.error());
    }
    // Sealing comes last, so the chain records a profile only after credential and document are
    // stored. Nothing is rolled back from here on.
    ORMA_ASSIGN_OR_RETURN(
        auto receipt, audit::seal_audit_event(
                          app.data_dir(), profile_seal("audit.profile.created", *profile_id, sha256_hex(name), true)));
    return records::ProfileSealResult{std::move(*saved), std::move(receipt)};
}

Result<records::ProfileSealResult> verify_local_profile(const AppHandle& app,
                                                        const records::VerifyLocalProfileRequest& request) {
    ORMA_ASSIGN_OR_RETURN(auto state, load_deep_freeze_state(app));
    ORMA_ASSIGN_OR_RETURN(auto stored, read_local_credential_hash(app));
    // password_matches answers false for malformed text too; parsing first gives a damaged file
    // its own error, with no status saved and no failed login sealed.
    ORMA_TRY_WITH(parse_phc(stored), "Failed to parse local credential hash: ");

    bool match = password_matches(stored, request.password);
    state.profile.auth_status = match ? records::AuthStatus::SignedInPlaceholder : records::AuthStatus::SignedOut;
    // Copied because the next line moves `state` away.
    std::string profile_id = state.profile.profile_id;
    ORMA_ASSIGN_OR_RETURN(auto saved, save_deep_freeze_state(app, std::move(state)));
    std::string event = match ? "audit.auth.login_success" : "audit.auth.login_failed";
    ORMA_ASSIGN_OR_RETURN(auto receipt, audit::seal_audit_event(
                                            app.data_dir(), profile_seal(event, profile_id, sha256_hex(event), match)));
    // The mismatch is reported only after SignedOut is saved and the failed login sealed, so a
    // wrong password also ends an earlier signed-in status.
    if (!match) return err("Password/Auth ID did not match this local profile.");
    return records::ProfileSealResult{std::move(saved), std::move(receipt)};
}

}  // namespace ormalux::workspace
