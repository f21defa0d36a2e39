#pragma once
// The two identifiers of a model and the one way the model store writes its
// audit records.
//
// - The model id is the program's own catalogue id: 2 to 48 bytes of
//   [a-z0-9_]. It keys the pull registries and appears in every payload; it
//   is never sent to the runtime.
// - The registry tag is the runtime's name of the model ("name:tag"): 2 to 96
//   bytes of [a-z0-9._-:] without "/", "\" or "..". It is sent unchanged.
//
// Neither is trimmed or case-folded; the length test comes first, so "A"
// fails on its length, "AB" on its characters.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::services::model_store {

// The same text, or the message of the first rule it breaks:
// "model_id length out of range (2..=48)", "model_id must match [a-z0-9_]+".
Result<std::string> validate_model_id(std::string_view id);
// "registry_tag length out of range (2..=96)", "registry_tag contains
// forbidden path runes", "registry_tag must match [a-z0-9._\-:]+".
Result<std::string> validate_registry_tag(std::string_view tag);

// Milliseconds since the Unix epoch from the program's clock; 0 before it.
uint64_t now_unix_ms();

// Seals "audit.ai_runtime.<name>" with the payload object written compactly
// (keys in byte order) and hashed into payloadHash. The seal never changes
// the caller's course: a failure is only logged to stderr as "(non-fatal)".
void seal_ai_runtime_audit_event(AppHandle& app, std::string_view name, const json::Object& payload,
                                 std::string_view risk_tier, bool approved);

}  // namespace ormalux::services::model_store
