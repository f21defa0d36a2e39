// The synchronous model-store commands through the dispatcher: their answer
// forms (a number, a string, an error object, an error text).
#include <gtest/gtest.h>

#include "model_store_harness.h"
#include "support/env_var.h"

using namespace ormalux;
using namespace ormalux::testing;

TEST(ModelStoreFactsAndLinks, AnswerForms) {
    // The blanks around the value must come back untouched: the path is answered as it stands in
    // the environment, quoted as a JSON string.
    EnvVar models("OLLAMA_MODELS", "  /srv/models ");
    EnvVar path("PATH", "/nonexistent");  // no opener can start
    ModelStoreHarness h(Endpoints{});
    EXPECT_EQ(h.invoke("ai_runtime_get_storage_path", json::Value(nullptr)).text, "\"  /srv/models \"");
    auto space = h.invoke("ai_runtime_get_free_space", args_of(R"({"path":"."})"));
    ASSERT_TRUE(space.ok);
    EXPECT_GT(space.value().as_u64(), 0u);
    // An empty path still gets a number, 0, whereas leaving the key out, as in the next call, is a
    // failure.
    EXPECT_EQ(h.invoke("ai_runtime_get_free_space", args_of(R"({"path":""})")).text, "0");
    auto missing = h.invoke("ai_runtime_get_free_space", args_of("{}"));
    EXPECT_FALSE(missing.ok);

    EXPECT_EQ(h.invoke("ai_runtime_open_external_url", args_of(R"({"url":"http://example.com/"})")).text,
              R"({"code":"invalid_scheme","msg":"http permitted only for localhost"})");
    // An https address passes the scheme check and gets as far as starting an opener, which the
    // PATH set above makes impossible; hence the system's error text.
    EXPECT_EQ(h.invoke("ai_runtime_open_external_url", args_of(R"({"url":"https://x/"})")).text,
              R"({"code":"open_failed","msg":"No such file or directory"})");
    // The scheme is compared with its case here, so capitals are refused. This command's errors
    // are JSON strings, not objects with a code.
    EXPECT_EQ(h.invoke("open_url_in_browser", args_of(R"({"url":"HTTPS://x/"})")).text, "\"only_https_urls_allowed\"");
    EXPECT_EQ(h.invoke("open_url_in_browser", args_of(R"({"url":"https://x/"})")).text,
              "\"open_url_windows:No such file or directory\"");
}
