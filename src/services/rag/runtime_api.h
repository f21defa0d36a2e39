#pragma once
// The local model runtime's endpoints that document retrieval calls, joined
// to `Endpoints::runtime` (127.0.0.1:11434 in the product). Bodies are compact
// JSON with keys in ascending order, sent with only a Content-Type header.
namespace ormalux::services::rag {

// {"input":[texts],"model":name}; no time-out.
inline constexpr const char* kEmbedPath = "/api/embed";

}  // namespace ormalux::services::rag
