#pragma once
// The key material of the round-trip maps: a random 32-byte secret kept in
// the Secret Service, created on first use. It takes the place of the local
// credential's hash text, which lies readable in the data folder.
#include <string>
#include <string_view>

#include "secrets/secret_store.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter {

inline constexpr std::string_view kRoundtripKeyTarget = "ormalux:privacy_filter:roundtrip_map_key";

// The 32 bytes of key material; the first call that finds none creates and
// stores them. A stored value that is not 64 hexadecimal digits is an error,
// never replaced, so maps written under it are not lost by accident. The
// error's message begins "roundtrip key: ".
Result<std::string, secrets::SecretError> roundtrip_key_material(secrets::SecretStore& store);

}  // namespace ormalux::services::privacy_filter
