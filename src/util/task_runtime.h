#pragma once
// The task runtime: long tasks on their own threads, a blocking pool for short
// blocking work, timers, time-outs and cancellation through std::stop_source.
// Every task, pool job and pending timer is tracked, so a host can wait until
// all of them have ended (ormalux-invoke does before it exits) and the
// shutdown stops and joins them all.
//
//   TaskRuntime& rt = TaskRuntime::shared();
//   std::stop_source cancel;                  // kept in a registry by its id
//   auto task = rt.spawn([&](std::stop_token stop) {
//       return stream_until_done(stop);       // must return soon after `stop`
//   }, cancel);
//   rt.after(std::chrono::seconds(2), [cancel] { cancel.request_stop(); });
//   auto r = rt.run_with_timeout(std::chrono::milliseconds(500),
//                                [](std::stop_token stop) { return ask_sidecar(stop); });
//   if (!r) { /* TimedOut: the job was asked to stop and still winds down;
//               TaskNotStarted: the runtime had shut down */ }
//
// Cancellation is cooperative: a task learns of it from its std::stop_token
// (`stop_requested()`, a std::stop_callback, or `sleep_for` below).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/result.h"

namespace ormalux {

// Sleeps for `d` unless `stop` is requested first; false when stopped.
bool sleep_for(std::stop_token stop, std::chrono::milliseconds d);

// The error of a task that was never started because the runtime had already
// shut down (known as soon as spawn returns: see Task::started()).
struct TaskNotStarted {
    bool operator==(const TaskNotStarted&) const = default;
};

// The error of run_with_timeout when the job did not end in time.
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};

namespace detail {

template <class T>
struct TaskState {
    using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool refused = false;  // never started: the runtime had shut down
    std::optional<Stored> value;
    std::exception_ptr error;
    std::stop_source stop;

    template <class F>
    void run(F& fn) {
        try {
            if constexpr (std::is_void_v<T>) {
                fn(stop.get_token());
                finish(Unit{}, nullptr);
            } else {
                finish(fn(stop.get_token()), nullptr);
            }
        } catch (...) {
            finish(std::nullopt, std::current_exception());
        }
    }
    void refuse() {
        {
            std::lock_guard lock(mu);
            refused = true;
            done = true;
        }
        cv.notify_all();
    }
    void finish(std::optional<Stored> v, std::exception_ptr e) {
        {
            std::lock_guard lock(mu);
            value = std::move(v);
            error = std::move(e);
            done = true;
        }
        cv.notify_all();
    }
};

struct TimerState;

// Adapts fn() and fn(std::stop_token) alike to fn(std::stop_token).
template <class F>
auto with_token(F fn) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        return fn;
    } else {
        return [fn = std::move(fn)](std::stop_token) mutable { return fn(); };
    }
}

}  // namespace detail

// The handle of a spawned task or pool job. Copies share the task; dropping
// every handle does not stop the task.
template <class T>
class Task {
public:
    explicit Task(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}

    using Value = typename detail::TaskState<T>::Stored;

    void cancel() { s_->stop.request_stop(); }
    // False for a task the runtime refused because it had shut down; known
    // as soon as spawn returns.
    bool started() const {
        std::lock_guard lock(s_->mu);
        return !s_->refused;
    }
    std::stop_source stop_source() const { return s_->stop; }
    bool done() const {
        std::lock_guard lock(s_->mu);
        return s_->done;
    }
    void wait() const {
        std::unique_lock lock(s_->mu);
        s_->cv.wait(lock, [&] { return s_->done; });
    }
    // True when the task ended within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(s_->mu);
        return s_->cv.wait_for(lock, timeout, [&] { return s_->done; });
    }
    // Waits, then returns the task's value (Unit for a void task), or
    // TaskNotStarted; rethrows what the task threw.
    Result<Value, TaskNotStarted> get() {
        wait();
        std::lock_guard lock(s_->mu);
        if (s_->refused) return Err{TaskNotStarted{}};
        if (s_->error) std::rethrow_exception(s_->error);
        return std::move(*s_->value);
    }

private:
    std::shared_ptr<detail::TaskState<T>> s_;
};

// A pending timer; cancel() keeps its function from running if it has not yet
// and ends its pending state at once. Use it only while its runtime exists.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerState> s) : s_(std::move(s)) {}
    void cancel();

private:
    std::shared_ptr<detail::TimerState> s_;
};

class TaskRuntime {
public:
    explicit TaskRuntime(size_t blocking_threads = 4);
    // Shuts down: see shutdown().
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // The process's runtime, created on first use. It shuts down at process
    // exit, so a task that ignores its stop token holds up the exit.
    static TaskRuntime& shared();

    // Runs fn(std::stop_token) (or fn()) on a thread of its own. `stop` is the
    // task's cancel handle; pass one to keep it elsewhere (a registry).
    template <class F>
    auto spawn(F fn, std::stop_source stop = {}) {
        auto job = detail::with_token(std::move(fn));
        using R = std::invoke_result_t<decltype(job)&, std::stop_token>;
        auto state = std::make_shared<detail::TaskState<R>>();
        state->stop = std::move(stop);
        start(
            state->stop, false, [state, job = std::move(job)]() mutable { state->run(job); },
            [state] { state->refuse(); });
        return Task<R>(state);
    }

    // Runs short blocking work (file access, one bounded request) on the pool.
    template <class F>
    auto spawn_blocking(F fn) {
        auto job = detail::with_token(std::move(fn));
        using R = std::invoke_result_t<decltype(job)&, std::stop_token>;
        auto state = std::make_shared<detail::TaskState<R>>();
        start(
            state->stop, true, [state, job = std::move(job)]() mutable { state->run(job); },
            [state] { state->refuse(); });
        return Task<R>(state);
    }

    // Runs fn on a thread of its own and waits at most `timeout` for it. On
    // time-out the job is asked to stop and the caller gets TimedOut at once;
    // the job still counts as running until it returns. A runtime that has
    // shut down answers TaskNotStarted. What the job throws is rethrown here.
    template <class F>
    auto run_with_timeout(std::chrono::milliseconds timeout, F fn) {
        auto task = spawn(std::move(fn));
        using Out = Result<typename decltype(task)::Value, std::variant<TimedOut, TaskNotStarted>>;
        if (!task.wait_for(timeout)) {
            task.cancel();
            return Out(Err{std::variant<TimedOut, TaskNotStarted>(TimedOut{})});
        }
        auto got = task.get();
        if (!got) return Out(Err{std::variant<TimedOut, TaskNotStarted>(got.error())});
        return Out(std::move(got).value());
    }

    // Runs fn on the timer thread after `delay` (keep it short: it delays the
    // other timers). Until it has run or been cancelled it counts as pending.
    Timer after(std::chrono::milliseconds delay, std::function<void()> fn);

    // Waits until no task, pool job or timer is pending; false on time-out.
    bool wait_idle(std::chrono::milliseconds timeout);
    // Tasks, pool jobs and timers pending now.
    size_t pending() const;

    // Asks every task and pool job to stop, drops pending timers, and joins
    // every thread. Later spawns do not run (they are not started(), and
    // their get() answers TaskNotStarted); later timers never fire. Idempotent.
    void shutdown();

private:
    struct Impl;
    void start(std::stop_source stop, bool blocking, std::function<void()> body, std::function<void()> refuse);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ormalux
