/*
 * Sends embed_texts to a fake Ollama server and checks both the request it makes and the outcome
 * it draws from the reply. Each test either scripts a reply with runtime.on() before the call or
 * stops the server so that nothing listens. The outcome then goes through describe(), which
 * flattens the variant to one string, so a single comparison covers both the kind of outcome and
 * its message.
 */
#include <gtest/gtest.h>

#include "fakes/fake_runtime.h"
#include "services/rag/embed.h"

namespace ormalux::services::rag {
namespace {

using testing::FakeRuntime;
using testing::Reply;

// The alternatives are tried in turn, and the last line takes what is left to be EmbedFailed:
// std::get throws if the variant holds anything else, so a new alternative needs its own branch
// here. For vectors only their number is told; a test that cares about the values reads the
// variant itself.
std::string describe(const EmbedOutcome& o) {
    if (auto* v = std::get_if<EmbedVectors>(&o)) return "vectors " + std::to_string(v->vectors.size());
    if (std::holds_alternative<EmbedUnreachable>(o)) return "unreachable";
    if (std::holds_alternative<EmbedNotPulled>(o)) return "not pulled";
    return "failed: " + std::get<EmbedFailed>(o).message;
}

TEST(EmbedClient, SendsTheCompactBodyAndReadsOneVectorPerInput) {
    FakeRuntime runtime;
    // Sets the length of the fake's vectors; it has to match the 3 passed to embed_vector below.
    runtime.set_embed_dim(3);
    // The second input holds a quote and a newline, so the body comparison below also covers JSON
    // escaping.
    auto o = embed_texts(runtime.endpoints(), "nomic-embed-text", {"search_document: a", "b\"\n"});
    ASSERT_EQ(describe(o), "vectors 2");
    EXPECT_EQ(std::get<EmbedVectors>(o).vectors[0], FakeRuntime::embed_vector("search_document: a", 3));
    auto reqs = runtime.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/embed");
    // Compared byte for byte: keys in alphabetical order and no spaces between tokens.
    EXPECT_EQ(reqs[0].body, R"({"input":["search_document: a","b\"\n"],"model":"nomic-embed-text"})");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[0].header("Accept"));
}

TEST(EmbedClient, NoInputsSendNothing) {
    FakeRuntime runtime;
    // Taken while the server still runs. Once it is stopped a request would come out as
    // "unreachable", so "vectors 0" shows that none was made.
    auto endpoints = runtime.endpoints();
    runtime.server().stop();
    EXPECT_EQ(describe(embed_texts(endpoints, "m", {})), "vectors 0");
}

TEST(EmbedClient, RepliesAreClassified) {
    struct Case {
        const char* name;
        Reply reply;
        std::string outcome;
    };
    // Two inputs are sent in every case, so only a reply with two vectors succeeds. A 404 means
    // "not pulled" whatever its body; with other error codes the body decides, and "PuLL" shows
    // that letter case does not matter. The Latin-1 byte E9 has to arrive as the UTF-8 pair C3 A9.
    const Case cases[] = {
        {"404 with a body", FakeRuntime::json_reply(404, "anything"), "not pulled"},
        {"404 without a body", Reply::with_body(404, ""), "not pulled"},
        {"500 naming the model", FakeRuntime::json_reply(500, R"({"error":"model \"llama3\" not found"})"),
         "not pulled"},
        {"400 asking to pull", Reply::with_body(400, "try PuLL first"), "not pulled"},
        {"500 out of memory", Reply::with_body(500, "out of memory"),
         "failed: ollama embed status 500 Internal Server Error: out of memory"},
        {"a code without a phrase", Reply::with_body(599, "Odd"),
         "failed: ollama embed status 599 <unknown status "
         "code>: Odd"},
        {"Latin-1 body", Reply::with_body(503, "caf\xe9", {{"Content-Type", "text/plain; charset=ISO-8859-1"}}),
         "failed: ollama embed status 503 Service Unavailable: caf\xc3\xa9"},
        {"too few vectors", FakeRuntime::json_reply(200, R"({"embeddings": [[0.1, 0.2]]})"),
         "failed: ollama returned 1 embeddings for 2 inputs"},
        {"extra keys", FakeRuntime::json_reply(200, R"({"model":"m","embeddings":[[0.5],[1]],"total_duration":3})"),
         "vectors 2"},
        {"empty reply", Reply::raw(""), "unreachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime runtime;
        runtime.on("POST", "/api/embed", c.reply);
        EXPECT_EQ(describe(embed_texts(runtime.endpoints(), "m", {"a", "b"})), c.outcome);
    }
}

TEST(EmbedClient, AReplyOverTheCapIsSaidToBeTooLarge) {
    // Spaces are legal JSON whitespace, so the growing reply never turns into a syntax error and
    // only its size can end it.
    const std::string megabyte(1u << 20, ' ');
    struct Case {
        const char* name;
        Reply reply;
        std::string outcome;
    };
    // The first and last replies carry just a Content-Length, so the size must be judged from the
    // header. The middle one declares no length and sends 64 + 1 pieces of 1 MiB, so it must be
    // caught while reading.
    const Case cases[] = {
        {"declared too large", Reply::head(200, {{"Content-Length", std::to_string(kMaxEmbedReplyBytes + 1)}}),
         "failed: ollama embed status 200 OK: the reply is larger than 64 MiB"},
        {"growing past the cap",
         Reply::head(200, {{"Content-Type", "application/json"}})
             .send(R"({"embeddings":[)")
             .send_repeated(megabyte, (kMaxEmbedReplyBytes >> 20) + 1),
         "failed: ollama embed status 200 OK: the reply is larger than 64 MiB"},
        {"an error status with a huge body",
         Reply::head(500, {{"Content-Length", std::to_string(kMaxEmbedReplyBytes * 2)}}),
         "failed: ollama embed status 500 Internal Server Error: the reply is larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime runtime;
        runtime.on("POST", "/api/embed", c.reply);
        EXPECT_EQ(describe(embed_texts(runtime.endpoints(), "m", {"a", "b"})), c.outcome);
    }
}

TEST(EmbedClient, UndecodableSuccessRepliesFail) {
    // In turn: no JSON at all, an element that is not a number, the same key twice, and the
    // expected key absent.
    for (const char* body : {"not json", R"({"embeddings":[["x"],[1]]})", R"({"embeddings":[[1]],"embeddings":[[2]]})",
                             R"({"vectors":[[1],[2]]})"}) {
        SCOPED_TRACE(body);
        FakeRuntime runtime;
        runtime.on("POST", "/api/embed", FakeRuntime::json_reply(200, body));
        std::string d = describe(embed_texts(runtime.endpoints(), "m", {"a", "b"}));
        // rfind from position 0 tests the beginning only, which leaves the decoder's own wording
        // open.
        EXPECT_EQ(d.rfind("failed: error decoding the embed reply: ", 0), 0u) << d;
    }
}

TEST(EmbedClient, NothingListeningIsUnreachable) {
    FakeRuntime runtime;
    auto endpoints = runtime.endpoints();
    runtime.server().stop();
    EXPECT_EQ(describe(embed_texts(endpoints, "m", {"a"})), "unreachable");
}

}  // namespace
}  // namespace ormalux::services::rag
