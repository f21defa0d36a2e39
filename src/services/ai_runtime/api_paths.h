#pragma once
// The local model runtime's API, as paths joined to `Endpoints::runtime`
// (127.0.0.1:11434 in the product): every engine that talks to the runtime
// names its endpoints from here.
namespace ormalux::services::ai_runtime {

// GET: the installed models.
inline constexpr const char* kTagsPath = "/api/tags";
// GET: the models loaded now.
inline constexpr const char* kPsPath = "/api/ps";
// POST: one prompt's answer, streamed as JSON lines.
inline constexpr const char* kGeneratePath = "/api/generate";
// POST: one chat turn's answer, streamed as JSON lines.
inline constexpr const char* kChatPath = "/api/chat";
// POST {"input":[texts],"model":name}: the texts' embeddings; compact JSON
// with keys in ascending order, sent with only a Content-Type header.
inline constexpr const char* kEmbedPath = "/api/embed";
// POST: a model's download, streamed as JSON progress lines.
inline constexpr const char* kPullPath = "/api/pull";
// DELETE: a model's removal.
inline constexpr const char* kDeletePath = "/api/delete";

}  // namespace ormalux::services::ai_runtime
