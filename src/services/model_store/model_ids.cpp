/*
 * Checks model identifiers byte by byte and writes the model store's audit records. The validators
 * return an unchanged copy or the first broken rule's message, so callers can use the error text
 * directly. Sealing reports nothing back: error results and exceptions both end in one log line.
 */
#include "services/model_store/model_ids.h"

#include <cstdio>
#include <exception>

#include "audit/seal.h"
#include "records/json/record.h"
#include "util/clock.h"
#include "util/hash.h"

namespace ormalux::services::model_store {
namespace {

// Every byte of a non-ASCII character is >= 0x80, so a byte test is the
// character test for these ASCII-only sets.
bool all_bytes_in(std::string_view text, bool (*allowed)(unsigned char)) {
    // Empty text passes this loop; the length tests in both validators are what keep it out.
    for (unsigned char c : text)
        if (!allowed(c)) return false;
    return true;
}

bool model_id_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool registry_tag_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ':';
}

}  // namespace

Result<std::string> validate_model_id(std::string_view id) {
    if (id.size() < 2 || id.size() > 48) return err("model_id length out of range (2..=48)");
    if (!all_bytes_in(id, model_id_byte)) return err("model_id must match [a-z0-9_]+");
    return std::string(id);
}

Result<std::string> validate_registry_tag(std::string_view tag) {
    if (tag.size() < 2 || tag.size() > 96) return err("registry_tag length out of range (2..=96)");
    // Dots are in the allowed set, so "a..b" is caught only here. Slashes would fail the set test
    // too, but this order gives them the more specific message.
    if (tag.find_first_of("/\\") != std::string_view::npos || tag.find("..") != std::string_view::npos)
        return err("registry_tag contains forbidden path runes");
    if (!all_bytes_in(tag, registry_tag_byte)) return err("registry_tag must match [a-z0-9._\\-:]+");
    return std::string(tag);
}

uint64_t now_unix_ms() {
    int64_t ms = now_ms();
    // A negative time cast to unsigned would become a huge value, so it is clamped to 0.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void seal_ai_runtime_audit_event(AppHandle& app, std::string_view name, const json::Object& payload,
                                 std::string_view risk_tier, bool approved) {
    AuditSealRequest request;
    request.event_type = "audit.ai_runtime." + std::string(name);
    // The payload carries page-supplied names; the chain keeps its digest.
    request.payload_hash = sha256_hex(json::write_compact(json::Value(payload)));
    request.risk_tier = std::string(risk_tier);
    request.approved = approved;
    // Stays empty on success; each failure path below fills it, so one place does the logging.
    std::string failure;
    // An exception from the sealing must not escape, or it would break off the caller's own
    // operation.
    try {
        auto receipt = audit::seal_audit_event(app.data_dir(), request);
        if (!receipt) failure = receipt.error();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unexpected failure";
    }
    if (!failure.empty())
        std::fprintf(stderr, "[model_store] seal of %s failed (non-fatal): %s\n", request.event_type.c_str(),
                     failure.c_str());
}

}  // namespace ormalux::services::model_store
