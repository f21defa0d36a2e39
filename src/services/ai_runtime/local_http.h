#pragma once
// The small HTTP/1.1 client of the runtime probes, the model sync and the
// unload: one plain TCP connection per exchange to the runtime's fixed address,
// "Connection: close", read until the peer closes, only a 200 answer accepted.
// It never follows an address the page gives.
//
// It stays beside the HTTP client (util/http.h) because these exchanges send
// a request text written here byte for byte, with a connect bound and a bound
// per read of their own, and a refused connection, a time-out and a bad reply
// are three different answers. Every other call to the runtime (the runtime
// check of runtime_check.h, pulls, deletes, embeddings, streamed runs) goes
// through util/http.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/endpoints.h"
#include "util/result.h"

namespace ormalux::services::ai_runtime {

enum class LocalHttpError { ConnectionRefused, Timeout, InvalidHttp, Io };

// The case name, which is also what messages show.
const char* local_http_error_name(LocalHttpError e);

template <class T>
using LocalResult = Result<T, LocalHttpError>;

inline constexpr uint32_t kConnectTimeoutMs = 650;
inline constexpr size_t kMaxReplyBytes = 1048576;
inline constexpr size_t kReadPieceBytes = 8192;

// The request texts; `endpoints.runtime` names host and port.
std::string local_get_request(const Endpoints& endpoints, std::string_view path);
std::string local_post_request(const Endpoints& endpoints, std::string_view path, std::string_view body);

// Sends `request` and returns the body of a 200 answer. The read time-out
// bounds each read; connecting is bounded by kConnectTimeoutMs.
LocalResult<std::string> local_http_exchange(const Endpoints& endpoints, std::string_view request,
                                             uint32_t read_timeout_ms);

// The body of a complete reply (header block, blank line, body; chunked or
// close-delimited), or InvalidHttp.
LocalResult<std::string> parse_http_response(std::string_view reply);

}  // namespace ormalux::services::ai_runtime
