/*
 * Turns a list of texts into one POST to the runtime and sorts whatever comes back into vectors,
 * unreachable, not pulled or failed. Both public overloads lead to one routine, which differs only
 * in whether it borrows a caller's session. The handlers gather the head and body while the
 * request runs; the checks after it depend on their order, since a reply refused or cut off part
 * way also ends as an error of the send.
 */
#include "services/rag/embed.h"

#include <charconv>

#include "records/json/record.h"
#include "records/json/writer.h"
#include "services/ai_runtime/api_paths.h"
#include "util/http.h"
#include "util/http_status.h"
#include "util/utf8.h"

namespace ormalux::services::rag {

// The one member decoded from a successful reply. It is required, so a 2xx reply without it ends
// as a decoding failure, not as zero vectors.
struct EmbedResponse {
    std::vector<std::vector<float>> embeddings;
};
constexpr auto json_record(json::tag<EmbedResponse>) {
    return json::record<EmbedResponse>("EmbedResponse", json::required("embeddings", &EmbedResponse::embeddings));
}

namespace {

// Changes A-Z only and leaves other bytes alone, so UTF-8 sequences pass through intact and the
// locale plays no part.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The body as text by the reply's charset: Latin-1 is converted, anything
// else is read as UTF-8 with U+FFFD for ill-formed bytes.
std::string body_text(const http::ResponseHead& head, const std::string& body) {
    std::string type = lower_ascii(head.header("Content-Type").value_or(""));
    size_t at = type.find("charset=");
    if (at != std::string::npos) {
        std::string cs = type.substr(at + 8);
        if (size_t end = cs.find(';'); end != std::string::npos) cs.resize(end);
        // Takes what is between the quotes: "latin1" in quotes gives latin1. Without a closing
        // quote the count is huge and substr takes the rest.
        if (!cs.empty() && cs.front() == '"') cs = cs.substr(1, cs.find('"', 1) - 1);
        if (cs == "iso-8859-1" || cs == "latin1" || cs == "latin-1") {
            std::string out;
            // A Latin-1 byte is its own code point, so 0xE9 becomes the two bytes C3 A9.
            for (unsigned char c : body) append_utf8(out, c);
            return out;
        }
    }
    return utf8_lossy(body);
}

EmbedOutcome embed_through(const Endpoints& endpoints, const std::string& model, const std::vector<std::string>& inputs,
                           http::Session* session, std::stop_token cancel);

}  // namespace

// A null session makes the request stand alone, and the empty stop token can never stop it.
EmbedOutcome embed_texts(const Endpoints& endpoints, const std::string& model, const std::vector<std::string>& inputs) {
    return embed_through(endpoints, model, inputs, nullptr, {});
}

EmbedOutcome embed_texts(const Endpoints& endpoints, const std::string& model, const std::vector<std::string>& inputs,
                         http::Session& session, std::stop_token cancel) {
    return embed_through(endpoints, model, inputs, &session, std::move(cancel));
}

namespace {

EmbedOutcome embed_through(const Endpoints& endpoints, const std::string& model, const std::vector<std::string>& inputs,
                           http::Session* session, std::stop_token cancel) {
    if (inputs.empty()) return EmbedVectors{};
    json::Array texts;
    texts.reserve(inputs.size());
    for (const auto& s : inputs) texts.emplace_back(s);
    json::Object body;
    body.emplace("input", std::move(texts));
    body.emplace("model", model);

    http::Request req;
    req.method = "POST";
    req.url = endpoints.runtime + ai_runtime::kEmbedPath;
    req.headers = {{"Content-Type", "application/json"}, {"Accept", ""}};
    req.body = json::write_compact(json::Value(std::move(body)));
    req.max_body_bytes = kMaxEmbedReplyBytes;
    req.cancel = std::move(cancel);

    http::ResponseHead head;
    std::string reply;
    bool got_head = false;
    http::Handlers handlers{.on_head =
                                [&](const http::ResponseHead& h) {
                                    head = h;
                                    got_head = true;
                                    // One allocation for the body instead of a growing copy.
                                    uint64_t length = 0;
                                    auto declared = h.header("Content-Length").value_or("");
                                    // A missing or malformed length leaves 0, which reserves
                                    // nothing. The header is only a hint: a length over the cap is
                                    // not reserved either.
                                    std::from_chars(declared.data(), declared.data() + declared.size(), length);
                                    if (length <= kMaxEmbedReplyBytes) reply.reserve(length);
                                    return h.status != 404;  // a missing model: the body is not read
                                },
                            .on_body =
                                [&](std::string_view piece) {
                                    reply.append(piece);
                                    return true;
                                }};
    auto r = session ? http::send(req, handlers, *session) : http::send(req, handlers);
    // Only a failure with no sign of a response counts as unreachable; a connection lost after the
    // head is judged by the status below.
    if (!r && !got_head && !r.error().got_response) return EmbedUnreachable{};
    // Tested before the send's error, because the head handler itself broke off this reply.
    if (got_head && head.status == 404) return EmbedNotPulled{};
    // A reply over the cap is cut off unread, whatever its status says.
    if (!r && r.error().kind == http::ErrorKind::TooLarge)
        return EmbedFailed{"ollama embed status " + http::status_text(got_head ? head.status : r.error().status) +
                           ": the reply is larger than " + std::to_string(kMaxEmbedReplyBytes >> 20) + " MiB"};
    const bool success = got_head && head.status >= 200 && head.status <= 299;
    if (success) {
        if (!r) return EmbedFailed{"error reading the embed reply: " + r.error().message};
        auto parsed = json::from_text<EmbedResponse>(reply);
        if (!parsed) return EmbedFailed{"error decoding the embed reply: " + parsed.error()};
        // Callers match vectors to inputs by position, and EmbedAhead steps through them by chunk
        // count, so a short list would be read past its end.
        if (parsed->embeddings.size() != inputs.size())
            return EmbedFailed{"ollama returned " + std::to_string(parsed->embeddings.size()) + " embeddings for " +
                               std::to_string(inputs.size()) + " inputs"};
        return EmbedVectors{std::move(parsed->embeddings)};
    }
    // Otherwise half a message could match the words searched for below.
    if (!r) reply.clear();  // an unreadable body counts as the empty text
    std::string text = body_text(head, reply);
    std::string lower = lower_ascii(text);
    if (lower.find("not found") != std::string::npos || lower.find("pull") != std::string::npos)
        return EmbedNotPulled{};
    // The lower-cased copy serves the search alone; the message keeps the reply's own case.
    return EmbedFailed{"ollama embed status " + http::status_text(head.status) + ": " + text};
}

}  // namespace

}  // namespace ormalux::services::rag
