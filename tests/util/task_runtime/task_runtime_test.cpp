#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include "support/thread_state.h"
#include "util/task_runtime.h"

using namespace ormalux;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A task that waits for its stop and says whether it saw one; a minute,
// far beyond every bound below, when none comes.
bool wait_for_stop(std::stop_token stop) { return !sleep_for(stop, 60s); }

}  // namespace

TEST(TaskRuntime, TasksReturnValuesAndRethrowFailures) {
    TaskRuntime rt;
    auto value = rt.spawn([] { return 42; });
    auto with_token = rt.spawn([](std::stop_token) { return std::string("tok"); });
    std::atomic<bool> ran{false};
    auto nothing = rt.spawn([&] { ran = true; });
    auto failing = rt.spawn([]() -> int { throw std::runtime_error("boom"); });
    auto pooled = rt.spawn_blocking([] { return 7; });
    EXPECT_EQ(*value.get(), 42);
    EXPECT_EQ(*with_token.get(), "tok");
    EXPECT_TRUE(nothing.get().ok());
    EXPECT_TRUE(ran);
    EXPECT_THROW((void)failing.get(), std::runtime_error);
    EXPECT_EQ(*pooled.get(), 7);
}

TEST(TaskRuntime, CancelledTaskEndsPromptly) {
    TaskRuntime rt;
    auto task = rt.spawn(wait_for_stop);
    EXPECT_FALSE(task.wait_for(50ms));
    auto start = Clock::now();
    task.cancel();
    ASSERT_TRUE(task.wait_for(10s));
    EXPECT_TRUE(*task.get());
    EXPECT_LT(ms_since(start), 10000);  // not the minute it would sleep
}

TEST(TaskRuntime, CancelHandleKeptElsewhereStopsTheTask) {
    TaskRuntime rt;
    std::stop_source registry_entry;  // what a cancel registry holds
    auto task = rt.spawn(wait_for_stop, registry_entry);
    registry_entry.request_stop();
    ASSERT_TRUE(task.wait_for(10s));
    EXPECT_TRUE(*task.get());
}

TEST(TaskRuntime, TimeOutAnswersAtTheDeadlineAndStopsTheJob) {
    TaskRuntime rt;
    std::atomic<bool> job_saw_stop{false};
    auto start = Clock::now();
    auto late = rt.run_with_timeout(80ms, [&](std::stop_token stop) {
        job_saw_stop = wait_for_stop(stop);
        return 1;
    });
    auto elapsed = ms_since(start);
    ASSERT_FALSE(late);
    EXPECT_GE(elapsed, 75);
    EXPECT_LT(elapsed, 10000);       // the job alone would take a minute
    ASSERT_TRUE(rt.wait_idle(10s));  // the job winds down after its stop
    EXPECT_TRUE(job_saw_stop);

    auto in_time = rt.run_with_timeout(10s, [] { return 5; });
    ASSERT_TRUE(in_time);
    EXPECT_EQ(*in_time, 5);
    auto void_in_time = rt.run_with_timeout(10s, [] {});
    EXPECT_TRUE(void_in_time);
    EXPECT_THROW((void)rt.run_with_timeout(10s, []() -> int { throw std::logic_error("x"); }), std::logic_error);
}

TEST(TaskRuntime, TimersFireOnceAndCancelledTimersNever) {
    TaskRuntime rt;
    std::atomic<int> fired{0}, cancelled_fired{0};
    auto start = Clock::now();
    std::atomic<int64_t> fired_after{0};
    rt.after(60ms, [&] {
        fired_after = ms_since(start);
        ++fired;
    });
    Timer t = rt.after(60ms, [&] { ++cancelled_fired; });
    Timer long_one = rt.after(60s, [&] { ++cancelled_fired; });
    t.cancel();
    long_one.cancel();
    ASSERT_TRUE(rt.wait_idle(10s));  // a cancelled one-minute timer is not waited for
    EXPECT_EQ(fired, 1);
    EXPECT_GE(fired_after, 55);
    EXPECT_EQ(cancelled_fired, 0);
}

TEST(TaskRuntime, BlockingPoolRunsJobsSideBySide) {
    TaskRuntime rt(4);
    std::atomic<int> inside{0}, most{0};
    std::vector<Task<void>> jobs;
    for (int i = 0; i < 8; ++i) {
        jobs.push_back(rt.spawn_blocking([&] {
            int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Each job stays until four were inside at once (or gives up),
            // however late the pool's threads start on a loaded machine.
            const auto deadline = Clock::now() + 10s;
            while (most.load() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
            --inside;
        }));
    }
    for (auto& j : jobs) EXPECT_TRUE(j.get().ok());
    EXPECT_EQ(most.load(), 4);
}

TEST(TaskRuntime, WaitIdleCoversTasksPoolJobsAndTimers) {
    TaskRuntime rt;
    auto task = rt.spawn(wait_for_stop);
    std::promise<void> release;
    rt.spawn_blocking([job_may_end = release.get_future().share()] { job_may_end.wait(); });
    rt.after(1s, [] {});
    EXPECT_EQ(rt.pending(), 3u);
    release.set_value();
    EXPECT_FALSE(rt.wait_idle(5s));  // the job and the timer are done; the task still runs
    EXPECT_EQ(rt.pending(), 1u);
    task.cancel();
    EXPECT_TRUE(rt.wait_idle(10s));
    EXPECT_EQ(rt.pending(), 0u);
}

TEST(TaskRuntime, ShutdownStopsAndJoinsEverything) {
    TaskRuntime rt(2);
    std::latch started(2);  // both jobs run before the shutdown, none is merely queued
    auto started_then_wait = [&](std::stop_token stop) {
        started.count_down();
        return wait_for_stop(stop);
    };
    auto task = rt.spawn(started_then_wait);
    auto pooled = rt.spawn_blocking(started_then_wait);
    std::atomic<int> fired{0};
    rt.after(60s, [&] { ++fired; });
    started.wait();
    auto start = Clock::now();
    rt.shutdown();
    EXPECT_LT(ms_since(start), 10000);  // not the minute each would take
    EXPECT_TRUE(task.done());
    EXPECT_TRUE(*task.get());
    EXPECT_TRUE(*pooled.get());
    EXPECT_EQ(rt.pending(), 0u);

    auto refused = rt.spawn([] { return 1; });
    EXPECT_FALSE(refused.started());
    EXPECT_EQ(refused.get().error(), TaskNotStarted{});
    auto refused_job = rt.spawn_blocking([] {});
    EXPECT_FALSE(refused_job.started());
    EXPECT_EQ(refused_job.get().error(), TaskNotStarted{});
    auto refused_run = rt.run_with_timeout(1s, [] { return 1; });
    ASSERT_FALSE(refused_run);
    EXPECT_TRUE(std::holds_alternative<TaskNotStarted>(refused_run.error()));
    // A refused timer's function is let go at once: nothing is left that could fire later.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> kept = held;
    rt.after(1ms, [&fired, held = std::move(held)] { ++fired; });
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(fired, 0);
    rt.shutdown();  // again: nothing to do
}

TEST(TaskRuntime, TasksMaySpawnTasks) {
    TaskRuntime rt;
    auto outer = rt.spawn([&rt] {
        auto inner = rt.spawn([] { return 2; });
        return *inner.get() * 3;
    });
    EXPECT_EQ(*outer.get(), 6);
    EXPECT_TRUE(rt.wait_idle(10s));
}
