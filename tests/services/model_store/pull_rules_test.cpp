// The pure rules of the local pull: status words, refusal and stream-error
// classification, the percent and the milestones, the error's two forms.
#include <gtest/gtest.h>

#include "records/json/writer.h"
#include "services/model_store/pull.h"

using namespace ormalux;
using namespace ormalux::services::model_store;

TEST(ModelStorePullRules, NormalizeStatus) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"pulling manifest", "manifest"},
        {"PULLING MANIFEST now", "manifest"},
        {"pulling 8eeb52dfb3bb", "downloading"},
        {"downloading layer", "downloading"},
        {"verifying sha256 digest", "verifying"},
        {"writing manifest", "writing"},
        {"success", "success"},
        {"SUCCESS", "success"},
        {"success ", "success "},  // not exactly success
        {"removing any unused layers", "removing any unused layers"},
        {"Ünknown Word", "Ünknown word"},  // ASCII letters only
        {"", ""},
    };
    for (const auto& [raw, want] : cases) EXPECT_EQ(normalize_pull_status(raw), want) << raw;
}

TEST(ModelStorePullRules, HttpRefusalClassification) {
    struct Case {
        uint16_t status;
        std::string body;
        PullErrorCode code;
        std::string msg;
    };
    std::vector<Case> cases = {
        {404, "", PullErrorCode::model_not_found, "registry 404: "},
        {404, "digest mismatch", PullErrorCode::model_not_found, "registry 404: digest mismatch"},
        {429, "slow down", PullErrorCode::rate_limited, "registry 429: slow down"},
        {400, "model NOT FOUND", PullErrorCode::model_not_found, "ollama status 400: model NOT FOUND"},
        {500, "No Such file", PullErrorCode::model_not_found, "ollama status 500: No Such file"},
        {500, "bad Digest for layer", PullErrorCode::checksum_mismatch, "ollama status 500: bad Digest for layer"},
        {500, "CHECKSUM failed", PullErrorCode::checksum_mismatch, "ollama status 500: CHECKSUM failed"},
        {507, "no space left", PullErrorCode::disk_full, "ollama status 507: no space left"},
        {500, "Disk Full", PullErrorCode::disk_full, "ollama status 500: Disk Full"},
        {500, "boom", PullErrorCode::unknown, "ollama status 500: boom"},
    };
    for (const auto& c : cases) {
        PullError e = classify_pull_http_error(c.status, c.body);
        EXPECT_EQ(e.code, c.code) << c.body;
        EXPECT_EQ(e.msg, c.msg) << c.body;
    }
}

TEST(ModelStorePullRules, StreamErrorClassification) {
    struct Case {
        std::string error;
        PullErrorCode code;
    };
    std::vector<Case> cases = {
        {"pull model manifest: file does not exist (404)", PullErrorCode::model_not_found},
        {"model 'x' Not Found", PullErrorCode::model_not_found},
        {"Rate exceeded, limit reached", PullErrorCode::rate_limited},
        {"SHA256 mismatch", PullErrorCode::checksum_mismatch},
        {"checksum failed", PullErrorCode::checksum_mismatch},
        {"write: ENOSPC", PullErrorCode::disk_full},
        {"no space left on device", PullErrorCode::disk_full},
        {"connection reset by peer", PullErrorCode::network},
        {"i/o Timeout", PullErrorCode::network},
        {"unexpected EOF", PullErrorCode::unknown},
        {"", PullErrorCode::unknown},
    };
    for (const auto& c : cases) {
        PullError e = classify_pull_stream_error(c.error);
        EXPECT_EQ(e.code, c.code) << c.error;
        EXPECT_EQ(e.msg, c.error);
    }
}

TEST(ModelStorePullRules, PercentDividesFirstAndTruncates) {
    EXPECT_EQ(pull_percent(0, 0), std::nullopt);
    EXPECT_EQ(pull_percent(5, 0), std::nullopt);
    EXPECT_EQ(pull_percent(29, 100), 28u);  // 0.29 * 100 is just below 29
    EXPECT_EQ(pull_percent(50, 200), 25u);
    EXPECT_EQ(pull_percent(100, 100), 100u);
    EXPECT_EQ(pull_percent(300, 100), 100u);
    EXPECT_EQ(pull_percent(0, 100), 0u);
    EXPECT_EQ(pull_percent(UINT64_MAX, UINT64_MAX), 100u);
}

TEST(ModelStorePullRules, MilestonesTakeTheLargestReached) {
    struct Case {
        int last;
        uint32_t percent;
        std::optional<int> want;
    };
    std::vector<Case> cases = {
        {-1, 4, std::nullopt},
        {-1, 5, 5},
        {-1, 60, 50},
        {50, 97, 95},
        {95, 100, std::nullopt},
        {50, 50, std::nullopt},
        {25, 10, std::nullopt},
        {-1, 100, 95},
        {5, 24, std::nullopt},
        {5, 25, 25},
    };
    for (const auto& c : cases) EXPECT_EQ(next_milestone(c.last, c.percent), c.want) << c.last << " " << c.percent;
}

TEST(ModelStorePullRules, ErrorForms) {
    PullError cancelled{PullErrorCode::cancelled, "ignored"};
    PullError net{PullErrorCode::network, "reset \"x\""};
    EXPECT_EQ(json::write_compact(cancelled), R"({"code":"cancelled"})");
    EXPECT_EQ(json::write_compact(net), R"({"code":"network","msg":"reset \"x\""})");
    EXPECT_EQ(json::write_compact(json::to_value(cancelled)), R"({"code":"cancelled"})");
    EXPECT_EQ(json::write_compact(json::to_value(net)), R"({"code":"network","msg":"reset \"x\""})");
}

TEST(ModelStorePullRules, ProgressPayloadKeepsDeclaredOrderAndNulls) {
    PullProgress p{"llama3", "manifest", std::nullopt, std::nullopt, std::nullopt, "pulling manifest"};
    EXPECT_EQ(json::write_compact(p),
              R"({"modelId":"llama3","status":"manifest","percent":null,"bytesCompleted":null,"bytesTotal":null,)"
              R"("rawStatus":"pulling manifest"})");
}

TEST(ModelStorePullRules, PullLineReader) {
    EXPECT_TRUE(json::from_text<OllamaPullLine>(R"({"status":"x","total":1,"completed":0,"unknown":[1]})"));
    EXPECT_TRUE(json::from_text<OllamaPullLine>(R"(["s","d",1,2,null])"));
    EXPECT_TRUE(json::from_text<OllamaPullLine>("{\"status\":null}\t\r"));
    for (const char* bad : {R"({"total":-1})", R"({"completed":1.5})", R"({"status":1})",
                            R"({"status":"a","status":"b"})", R"({"status":"a"} x)", R"(["s","d",1,2])", "not json"})
        EXPECT_FALSE(json::from_text<OllamaPullLine>(bad)) << bad;
}
