#pragma once
// The local model runtime's endpoints that document retrieval calls, joined
// to `Endpoints::runtime` (127.0.0.1:11434 in the product). Bodies are compact
// JSON with keys in ascending order, sent with only a Content-Type header.
#include <chrono>

namespace ormalux::services::rag {

// Reachability: any HTTP answer means reachable; the body is not read.
inline constexpr const char* kTagsPath = "/api/tags";
inline constexpr std::chrono::milliseconds kTagsTimeout{3000};
// {"input":[texts],"model":name}; no time-out.
inline constexpr const char* kEmbedPath = "/api/embed";

}  // namespace ormalux::services::rag
