/*
 * Probes a fake runtime over HTTP and shows what counts as reachable: once a response head arrives
 * the answer is yes, whatever the status, while a stopped server or a silent one gives no. The
 * later replies are registered for the same route on one running server, so each check sees the
 * latest reply.
 */
#include "services/ai_runtime/runtime_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_runtime.h"

namespace ormalux::services::ai_runtime {
namespace {

using testing::FakeRuntime;
using testing::Reply;

TEST(RuntimeCheck, NothingListeningIsNoAnswer) {
    FakeRuntime runtime;
    auto endpoints = runtime.endpoints();
    runtime.server().stop();
    EXPECT_FALSE(check_runtime_answers(endpoints));
}

TEST(RuntimeCheck, AnyAnswerToTheTagsCheckMeansReachable) {
    FakeRuntime runtime;
    EXPECT_TRUE(check_runtime_answers(runtime.endpoints()));
    runtime.on("GET", "/api/tags", Reply::with_body(500, "broken"));
    EXPECT_TRUE(check_runtime_answers(runtime.endpoints()));
    runtime.on("GET", "/api/tags", Reply::head(200).stall());
    // The clock covers both stalled replies, so together they must finish within 5 seconds.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(check_runtime_answers(runtime.endpoints()));  // the head arrived
    runtime.on("GET", "/api/tags", Reply().stall());
    EXPECT_FALSE(check_runtime_answers(runtime.endpoints()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
}  // namespace ormalux::services::ai_runtime
