// ai_runtime_delete_model against the fake runtime: the request it sends and
// how refusals and silences are classified.
#include <gtest/gtest.h>

#include "fakes/fake_runtime.h"
#include "model_store_harness.h"
#include "support/closed_endpoints.h"

using namespace ormalux;
using namespace ormalux::testing;
using namespace std::chrono_literals;

namespace {
// The model id and the registry tag differ on purpose: the body expected below,
// {"model":"llama3:8b"}, shows that the tag is what names the model to the runtime.
const char* kRequest = R"({"request":{"modelId":"llama3_8b","registryTag":"llama3:8b","displayName":""}})";
}

// Each case runs against its own fake and harness, so the request count and the empty record list
// belong to that case alone.
TEST(ModelStoreDelete, Classification) {
    struct Case {
        const char* name;
        Reply reply;
        std::string answer;
    };
    // A 404 means model_not_found even with an empty body. With other error statuses the text
    // decides, whatever its case: "NOT FOUND" under 400 and "No Such" under 500 are both a missing
    // model, while "boom" stays unknown. The message prefix differs too, "ollama 404: " against
    // "ollama status 500: ".
    std::vector<Case> cases = {
        {"200", Reply::with_body(200, "{}"), "null"},
        {"204", Reply::with_body(204, ""), "null"},
        {"404 empty", Reply::with_body(404, ""), R"({"code":"model_not_found","msg":"ollama 404: "})"},
        {"400 NOT FOUND", Reply::with_body(400, "model 'x' NOT FOUND"),
         R"({"code":"model_not_found","msg":"ollama status 400: model 'x' NOT FOUND"})"},
        {"500 No Such", Reply::with_body(500, "No Such model"),
         R"({"code":"model_not_found","msg":"ollama status 500: No Such model"})"},
        {"500 other", Reply::with_body(500, "boom"), R"({"code":"unknown","msg":"ollama status 500: boom"})"},
    };
    for (auto& c : cases) {
        FakeRuntime fake;
        fake.on("DELETE", "/api/delete", c.reply);
        ModelStoreHarness h(fake.endpoints());
        auto answer = h.invoke("ai_runtime_delete_model", args_of(kRequest));
        EXPECT_EQ(answer.ok, c.answer == "null") << c.name;
        EXPECT_EQ(answer.text, c.answer) << c.name;
        auto reqs = fake.requests();
        // Two requests are the runtime check and then the delete. The assertion guards the reqs[1]
        // lookups below.
        ASSERT_EQ(reqs.size(), 2u) << c.name;
        EXPECT_EQ(reqs[1].method, "DELETE");
        EXPECT_EQ(reqs[1].body, R"({"model":"llama3:8b"})");
        EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
        EXPECT_TRUE(h.seal_types().empty());  // the page seals deletions itself
    }
}

TEST(ModelStoreDelete, RefusalsAndSilences) {
    FakeRuntime fake;
    ModelStoreHarness h(fake.endpoints());
    // "A" is both too short and in capitals; the length message shows that the length is tested
    // before the characters.
    auto bad = h.invoke("ai_runtime_delete_model",
                        args_of(R"({"request":{"modelId":"A","registryTag":"llama3:8b","displayName":""}})"));
    EXPECT_EQ(bad.text, R"x({"code":"invalid_input","msg":"model_id length out of range (2..=48)"})x");
    auto bad_tag = h.invoke("ai_runtime_delete_model",
                            args_of(R"({"request":{"modelId":"ab","registryTag":"x..y","displayName":""}})"));
    EXPECT_EQ(bad_tag.text, R"({"code":"invalid_input","msg":"registry_tag contains forbidden path runes"})");
    // Both refusals come before the runtime check, so not even that request goes out.
    EXPECT_EQ(fake.requests().size(), 0u);

    // Nothing listens there, nor can a fake another test starts take it.
    const Endpoints dead = ormalux::testing::closed_endpoints();
    ModelStoreHarness nobody(dead);
    auto unreachable = nobody.invoke("ai_runtime_delete_model", args_of(kRequest));
    EXPECT_EQ(unreachable.value().find("code")->as_string(), "ollama_unreachable");

    // The check passes on an error status; the delete still goes out.
    FakeRuntime failing_check;
    failing_check.on("GET", "/api/tags", Reply::with_body(500, ""));
    ModelStoreHarness h2(failing_check.endpoints());
    EXPECT_TRUE(h2.invoke("ai_runtime_delete_model", args_of(kRequest)).ok);
    EXPECT_EQ(failing_check.request_count("DELETE", "/api/delete"), 1u);
}
