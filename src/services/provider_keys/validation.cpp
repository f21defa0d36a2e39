/*
 * Tests a stored provider key by sending the provider one small request and turning the HTTP
 * status into a verdict. provider_key_validate drives the sequence: it fetches the secret, has
 * probe_provider_key build and send the request, then passes the verdict to record_key_validation
 * and to the audit log. The manifest lock is taken only for the recording, so a slow provider does
 * not hold up other manifest changes.
 */
#include "services/provider_keys/validation.h"

#include <chrono>

#include "audit/seal.h"
#include "records/json/scalar_text.h"
#include "services/provider_keys/key_operations.h"
#include "services/provider_keys/manifest.h"
#include "services/provider_keys/secret_text.h"
#include "util/hash.h"
#include "util/http.h"

namespace ormalux::services::provider_keys {
namespace {

using records::KeyValidationStatus;

constexpr std::chrono::milliseconds kProbeTimeout{5000};

// The probe request of a provider, or nullopt for an id that has none.
std::optional<http::Request> probe_request(const Endpoints& ep, std::string_view provider, std::string_view secret) {
    http::Request r;
    r.total_timeout = kProbeTimeout;
    std::string key(secret);
    if (provider == "claude") {
        r.url = ep.anthropic_root + "/v1/models";
        r.headers = {{"x-api-key", std::move(key)}, {"anthropic-version", "2023-06-01"}};
    } else if (provider == "deepseek") {
        r.url = ep.deepseek_root + "/models";
        r.headers = {{"Authorization", "Bearer " + key}};
    } else if (provider == "kimi") {
        r.url = ep.kimi_root + "/v1/models";
        r.headers = {{"Authorization", "Bearer " + key}};
    } else if (provider == "brave_search") {
        r.url = ep.brave_root + "/res/v1/web/search?q=ping&count=1";
        r.headers = {{"X-Subscription-Token", std::move(key)}, {"Accept", "application/json"}};
    } else if (provider == "tavily_search") {
        r.method = "POST";
        r.url = ep.tavily_root + "/search";
        r.headers = {{"Content-Type", "application/json"}};
        // Built in place, so that no unwiped temporary holds the key.
        r.body.reserve(key.size() * 6 + 64);
        r.body = "{\"api_key\":";
        json::append_quoted(r.body, key);
        r.body += ",\"max_results\":1,\"query\":\"ping\"}";
    } else {
        return std::nullopt;
    }
    // Needed because the Bearer and Tavily branches only read key, which still holds the secret
    // here.
    wipe(key);
    return r;
}

void wipe_request(http::Request& r) {
    for (auto& [name, value] : r.headers) wipe(value);
    wipe(r.body);
}

}  // namespace

ProbeOutcome probe_provider_key(const Endpoints& endpoints, std::string_view provider_id, std::string_view secret) {
    auto request = probe_request(endpoints, provider_id, secret);
    if (!request) return {};
    // Returning false at the head stops the transfer before the body, since the status alone
    // decides the verdict.
    auto sent = http::send(*request, {.on_head = [](const http::ResponseHead&) { return false; }});
    wipe_request(*request);
    int status = 0;
    // A transfer that ended in an error may still have seen a status, and that status counts as an
    // answer.
    if (sent)
        status = sent->head.status;
    else if (sent.error().got_response)
        status = sent.error().status;
    if (status <= 0 || status > 999) return {};
    // For example, 204 is reachable, 403 is auth_failed, and 429 or 500 stays unreachable but
    // keeps its number in http_status.
    KeyValidationStatus outcome = KeyValidationStatus::unreachable;
    if (status >= 200 && status <= 299)
        outcome = KeyValidationStatus::reachable;
    else if (status == 401 || status == 403)
        outcome = KeyValidationStatus::auth_failed;
    return {outcome, static_cast<uint16_t>(status)};
}

Result<records::ProviderKeyValidateResult> provider_key_validate(const std::filesystem::path& data_dir,
                                                                 const Endpoints& endpoints,
                                                                 const records::ProviderKeyValidateRequest& r) {
    ORMA_ASSIGN_OR_RETURN(auto secret, get_provider_key(r.profile_id, r.provider_id, r.key_name));
    ProbeOutcome probe = probe_provider_key(endpoints, r.provider_id, secret.view());
    secret.clear();
    // The entry may have been removed while the probe ran without the lock; that shows up here as
    // entry_not_found.
    ORMA_ASSIGN_OR_RETURN(auto entry,
                          record_key_validation(data_dir, r.profile_id, r.provider_id, r.key_name, probe.status));

    // Indexed by the numeric value of KeyValidationStatus, so the words must stay in the order of
    // its enumerators.
    static constexpr std::string_view kWords[] = {"unknown", "reachable", "auth_failed", "unreachable"};
    AuditSealRequest seal;
    seal.event_type = "audit.provider.key_validated";
    seal.profile_id = r.profile_id;
    seal.route_model_hash = sha256_hex(r.provider_id);
    seal.payload_hash = audit_payload_hash(r.profile_id + ":" + r.provider_id + ":" + r.key_name + ":" +
                                           std::string(kWords[static_cast<size_t>(probe.status)]));
    seal.risk_tier = "low";
    seal.approved = probe.status == KeyValidationStatus::reachable;
    audit::seal_audit_event_quietly(data_dir, seal);
    return records::ProviderKeyValidateResult{std::move(entry), probe.http_status};
}

}  // namespace ormalux::services::provider_keys
