// The identifier rules of the model store and the seal every model-store
// record goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "records/json/writer.h"
#include "services/model_store/model_ids.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "support/vault_days.h"
#include "util/clock.h"
#include "util/hash.h"

using namespace ormalux;
using namespace ormalux::services::model_store;

namespace {

const std::string kModelLength = "model_id length out of range (2..=48)";
const std::string kModelChars = "model_id must match [a-z0-9_]+";
const std::string kTagLength = "registry_tag length out of range (2..=96)";
const std::string kTagRunes = "registry_tag contains forbidden path runes";
const std::string kTagChars = "registry_tag must match [a-z0-9._\\-:]+";

std::string two_byte_chars(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\xC3\xA9";  // é
    return s;
}

}  // namespace

TEST(ModelStoreIds, ModelIdRuleTestsLengthBeforeCharacters) {
    struct Case {
        std::string id;
        std::string error;  // empty: valid
    };
    std::vector<Case> cases = {
        {"ab", ""},
        {std::string(48, 'a'), ""},
        {"llama_3_8b", ""},
        {"a", kModelLength},
        {std::string(49, 'a'), kModelLength},
        {"", kModelLength},
        {"A", kModelLength},  // one capital: the length fails first
        {"AB", kModelChars},
        {two_byte_chars(24), kModelChars},  // 48 bytes, non-ASCII
        {"llama-3", kModelChars},
        {"llama 3", kModelChars},
        {"ab\n", kModelChars},
        {std::string("a\0b", 3), kModelChars},
        {"../x", kModelChars},
    };
    for (const auto& c : cases) {
        auto r = validate_model_id(c.id);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.id;
            EXPECT_EQ(r.value(), c.id);
        } else {
            ASSERT_FALSE(r) << c.id;
            EXPECT_EQ(r.error(), c.error) << c.id;
        }
    }
}

TEST(ModelStoreIds, RegistryTagRule) {
    struct Case {
        std::string tag;
        std::string error;
    };
    std::vector<Case> cases = {
        {"llama3.1:8b", ""},
        {"qwen2.5-coder:1.5b", ""},
        {"ab", ""},
        {std::string(96, 'a'), ""},
        {"a", kTagLength},
        {"", kTagLength},
        {std::string(96, 'a') + "/", kTagLength},  // 97 bytes with a slash: length first
        {"library/llama3", kTagRunes},
        {"a\\b", kTagRunes},
        {"llama..3", kTagRunes},
        {"Llama3", kTagChars},
        {"llama3 ", kTagChars},
        {"llama3@x", kTagChars},
        {two_byte_chars(3), kTagChars},
    };
    for (const auto& c : cases) {
        auto r = validate_registry_tag(c.tag);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.tag;
        } else {
            ASSERT_FALSE(r) << c.tag;
            EXPECT_EQ(r.error(), c.error) << c.tag;
        }
    }
}

TEST(ModelStoreIds, SealHashesTheSortedCompactPayload) {
    ormalux::testing::TempDir dir;
    ormalux::testing::RecordingAppHandle app(dir.path());
    const int64_t now = now_ms();
    set_clock_for_tests([now] { return now; });
    json::Object a, b;  // the same members added in different orders
    a["modelId"] = json::Value("llama3");
    a["bytesCompleted"] = json::Value(uint64_t{42});
    a["timestampMs"] = json::Value(now_unix_ms());
    b["timestampMs"] = json::Value(now_unix_ms());
    b["bytesCompleted"] = json::Value(uint64_t{42});
    b["modelId"] = json::Value("llama3");
    seal_ai_runtime_audit_event(app, "model_pull_progress", a, "low", true);
    seal_ai_runtime_audit_event(app, "model_pull_progress", b, "low", false);
    auto lines = ormalux::testing::today_audit_lines(dir.path());
    set_clock_for_tests(nullptr);

    const std::string text = R"({"bytesCompleted":42,"modelId":"llama3","timestampMs":)" + std::to_string(now) + "}";
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines.value().size(), 2u);
    for (const auto& line : lines.value()) {
        EXPECT_EQ(line.event_type, "audit.ai_runtime.model_pull_progress");
        EXPECT_EQ(line.payload_hash, sha256_hex(text));
        EXPECT_EQ(line.risk_tier, "low");
    }
    EXPECT_NE(lines.value()[0].approved, lines.value()[1].approved);
}

TEST(ModelStoreIds, FailedSealIsLoggedAndDoesNotThrow) {
    ormalux::testing::TempDir dir;
    // A data folder that is a file: the chain cannot be written.
    std::filesystem::path blocked = dir / "not-a-folder";
    { std::ofstream(blocked) << "x"; }
    ormalux::testing::RecordingAppHandle app(blocked);
    ::testing::internal::CaptureStderr();
    seal_ai_runtime_audit_event(app, "model_pull_started", json::Object{}, "medium", true);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("audit.ai_runtime.model_pull_started"), std::string::npos) << logged;
    EXPECT_NE(logged.find("(non-fatal)"), std::string::npos) << logged;
}
