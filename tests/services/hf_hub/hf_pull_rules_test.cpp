// The pure rules of the hub download: which files, the percent, the
// classification by status and errno, the error's forms.
#include <gtest/gtest.h>

#include <cerrno>

#include "records/json/writer.h"
#include "services/hf_hub/hf_pull.h"

using namespace ormalux;
using namespace ormalux::services::hf_hub;

// Runs the functions behind a hub download directly on plain values, with no hub, disk or clock,
// so the tests share no state and need no order. Selection, percent and classification are
// compared with expected results, the first and last through tables. The HfPullError that
// classification returns is the same type whose JSON text is checked at the end, next to that of a
// progress record.
TEST(HfPullRules, FileSelection) {
    struct Case {
        std::string path;
        bool safetensors;
        bool wanted;
    };
    // Rows differ in one thing at a time. The .bin weights are dropped only when safetensors
    // exist, in any folder and letter case. Markdown is dropped in any folder, but .gitattributes,
    // LICENSE and merges.txt only at the root.
    std::vector<Case> cases = {
        {"model.safetensors", true, true},
        {"pytorch_model.bin", true, false},
        {"PYTORCH_MODEL.BIN", true, false},
        {"pytorch_model.bin", false, true},
        {"sub/pytorch_model-00001.bin", true, false},
        {"README.md", false, false},
        {"docs/guide.MD", false, false},
        {".gitattributes", false, false},
        {"sub/.gitattributes", false, true},
        {"LICENSE", false, false},
        {"LICENSE.txt", false, false},
        {"License", false, false},
        {"license-apache", false, false},
        {"docs/LICENSE", false, true},
        {"merges.txt", false, false},
        {"tokenizer/merges.txt", false, true},
        {"config.json", false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(hf_file_wanted(c.path, c.safetensors), c.wanted) << c.path;
}

TEST(HfPullRules, Percent) {
    // With a total of 0 there is no ratio, so the answer is no value rather than 0.
    EXPECT_EQ(hf_pull_percent(0, 0), std::nullopt);
    EXPECT_EQ(hf_pull_percent(50, 200), 25u);
    // 199 of 200 is 99.5, rounded down, so 100 does not appear while bytes are still due.
    EXPECT_EQ(hf_pull_percent(199, 200), 99u);
    // More bytes than announced would give 150; the result is capped at 100.
    EXPECT_EQ(hf_pull_percent(300, 200), 100u);
    EXPECT_EQ(hf_pull_percent(UINT64_MAX - 1, UINT64_MAX), 99u);  // no overflow in the product
}

TEST(HfPullRules, ClassificationByStatusAndErrno) {
    using K = HubFailure::Kind;
    struct Case {
        HubFailure failure;
        HfPullErrorCode code;
    };
    // The 500 row has 401 in its text and the EACCES row has "disk", so matching on words would
    // give the wrong code.
    std::vector<Case> cases = {
        {{K::Http, 401, 0, "hub answered 401 Unauthorized"}, HfPullErrorCode::hf_auth_failed},
        {{K::Http, 403, 0, "hub answered 403 Forbidden"}, HfPullErrorCode::hf_gated_not_accepted},
        {{K::Http, 404, 0, "hub answered 404 Not Found"}, HfPullErrorCode::hf_repo_not_found},
        {{K::Http, 500, 0, "hub answered 500 for a/b, 401 bytes"}, HfPullErrorCode::network},
        // Words in a text decide nothing: a URL holding 404 is still a transport failure.
        {{K::Transport, 0, 0, "download of x: Failed to connect to host404.example"}, HfPullErrorCode::network},
        {{K::Checksum, 0, 0, "x: SHA-256 differs"}, HfPullErrorCode::network},
        {{K::BadAnswer, 0, 0, "unsafe file name"}, HfPullErrorCode::network},
        {{K::Disk, 0, ENOSPC, "write: No space left on device"}, HfPullErrorCode::disk_full},
        {{K::FileSystem, 0, EACCES, "create /x: Permission denied (disk)"}, HfPullErrorCode::unknown},
        {{K::Cancelled, 0, 0, "cancelled"}, HfPullErrorCode::cancelled},
    };
    for (const auto& c : cases) {
        HfPullError e = classify_hf_pull_error(c.failure);
        EXPECT_EQ(e.code, c.code) << c.failure.text;
        if (c.code != HfPullErrorCode::cancelled) {
            EXPECT_EQ(e.msg, c.failure.text);
        }
    }
}

TEST(HfPullRules, ErrorAndProgressForms) {
    // The message is dropped from the cancelled form even when one is set.
    EXPECT_EQ(json::write_compact(HfPullError{HfPullErrorCode::cancelled, "x"}), R"({"code":"cancelled"})");
    EXPECT_EQ(json::write_compact(HfPullError{HfPullErrorCode::hf_repo_not_found, "m"}),
              R"({"code":"hf_repo_not_found","msg":"m"})");
    EXPECT_EQ(json::write_compact(json::to_value(HfPullError{HfPullErrorCode::cancelled, ""})),
              R"({"code":"cancelled"})");
    // An unknown percent is written as null, so the key is still there.
    EXPECT_EQ(
        json::write_compact(HfPullProgress{"tiny", 0, 3, "", std::nullopt, 0, 0}),
        R"({"modelId":"tiny","fileIndex":0,"fileCount":3,"fileName":"","percent":null,"bytesDone":0,"bytesTotal":0})");
}
