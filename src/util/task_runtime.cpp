/*
 * Runs tasks on threads of their own, short jobs on an asio pool, and timers on a single
 * io_context thread. Work enters through start or after, gets a number and an entry in live or
 * timers under mu, and gives the entry up when it ends, notifying idle for wait_idle. shut_down is
 * set under the same mutex, which separates work that shutdown must stop from work that is
 * refused. A thread cannot join itself, so finished ones are joined later by start, wait_idle or
 * shutdown.
 */
#include "util/task_runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <cstdio>
#include <list>
#include <map>
#include <thread>

namespace ormalux {

bool sleep_for(std::stop_token stop, std::chrono::milliseconds d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so a spurious wake-up goes back to waiting; only the time-out
    // or a stop request ends the wait.
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

namespace detail {

struct TimerState {
    explicit TimerState(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    asio::io_context* io = nullptr;
};

}  // namespace detail

struct TaskRuntime::Impl {
    explicit Impl(size_t blocking_threads)
        : pool(blocking_threads ? blocking_threads : 1), work(asio::make_work_guard(io)) {
        // Started in the body, once io and the work guard exist. The guard keeps run() from
        // returning while no timer is pending.
        timer_thread = std::thread([this] { io.run(); });
    }

    asio::thread_pool pool;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread timer_thread;

    mutable std::mutex mu;
    std::condition_variable idle;
    bool shut_down = false;
    uint64_t next_id = 0;
    std::map<uint64_t, std::stop_source> live;  // tasks and pool jobs still running
    struct Thread {
        std::thread thread;
        bool finished = false;
    };
    std::list<Thread> threads;
    // Weak, so the map does not keep a timer alive; the handlers queued on io own the state.
    std::map<uint64_t, std::weak_ptr<detail::TimerState>> timers;  // pending

    size_t pending_locked() const { return live.size() + timers.size(); }

    // Joins the threads that have finished; called with `mu` held.
    void reap_locked(std::unique_lock<std::mutex>& lock) {
        std::list<Thread> done;
        for (auto it = threads.begin(); it != threads.end();) {
            // Taken before the splice, which moves this node into the other list. Splicing keeps
            // the element's address, which its thread holds as `slot`.
            auto next = std::next(it);
            if (it->finished) done.splice(done.end(), threads, it);
            it = next;
        }
        if (done.empty()) return;
        // Joining without the lock lets other threads use the runtime meanwhile. Callers must not
        // rely on anything they read under mu before this call.
        lock.unlock();
        for (auto& t : done) t.thread.join();
        lock.lock();
    }

    void ended(uint64_t id) {
        {
            std::lock_guard lock(mu);
            live.erase(id);
        }
        idle.notify_all();
    }
};

TaskRuntime::TaskRuntime(size_t blocking_threads) : impl_(std::make_unique<Impl>(blocking_threads)) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

TaskRuntime& TaskRuntime::shared() {
    static TaskRuntime runtime;
    return runtime;
}

void TaskRuntime::start(std::stop_source stop, bool blocking, std::function<void()> body,
                        std::function<void()> refuse) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mu);
    s.reap_locked(lock);
    // Tested after reap_locked, because that may release the lock and let a shutdown in.
    if (s.shut_down) {
        lock.unlock();
        refuse();
        return;
    }
    uint64_t id = s.next_id++;
    // Copies of a stop_source share one stop state, so a request made through this entry reaches
    // the task's token.
    s.live.emplace(id, stop);
    if (blocking) {
        // post queues the job and does not run it here, so holding mu is fine. The body is
        // TaskState::run, which catches what the job throws, so ended() is reached.
        asio::post(s.pool, [&s, id, body = std::move(body)] {
            body();
            s.ended(id);
        });
        return;
    }
    auto& slot = s.threads.emplace_back();
    try {
        // The new thread needs mu to record its end, and mu is held here, so slot.thread is
        // assigned before `finished` can be seen.
        slot.thread = std::thread([&s, id, &slot, body = std::move(body)] {
            body();
            {
                std::lock_guard l(s.mu);
                s.live.erase(id);
                slot.finished = true;
            }
            s.idle.notify_all();
        });
    } catch (...) {
        // The system could not start a thread: both entries are taken back and the task reports
        // TaskNotStarted, as after a shutdown.
        s.threads.pop_back();
        s.live.erase(id);
        lock.unlock();
        refuse();
    }
}

Timer TaskRuntime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    Impl& s = *impl_;
    auto state = std::make_shared<detail::TimerState>(s.io);
    state->io = &s.io;
    uint64_t id;
    {
        std::lock_guard lock(s.mu);
        if (s.shut_down) return Timer();
        id = s.next_id++;
        s.timers.emplace(id, state);
    }
    // The timer object is touched on the timer thread only.
    auto deadline = std::chrono::steady_clock::now() + delay;
    asio::post(s.io, [&s, id, state, deadline, fn = std::move(fn)]() mutable {
        {
            // Shutdown may have come between the registration and this point.
            std::lock_guard lock(s.mu);
            // A cancel posted by shutdown may run before the wait below is set up and would then
            // have nothing to cancel, so the timer is dropped here.
            if (s.shut_down) {
                s.timers.erase(id);
                s.idle.notify_all();
                return;
            }
        }
        state->timer.expires_at(deadline);
        state->timer.async_wait([&s, id, state, fn = std::move(fn)](const std::error_code& ec) {
            // A cancelled wait arrives with an error code: fn is skipped, but the entry is still
            // erased below, so pending() falls either way.
            if (!ec) {
                try {
                    fn();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "[task_runtime] timer failed (non-fatal): %s\n", e.what());
                } catch (...) {
                    std::fputs("[task_runtime] timer failed (non-fatal)\n", stderr);
                }
            }
            {
                std::lock_guard lock(s.mu);
                s.timers.erase(id);
            }
            s.idle.notify_all();
        });
    });
    return Timer(state);
}

void Timer::cancel() {
    if (!s_) return;
    // Posted to keep the timer object on its own thread. It queues behind the post in after() that
    // arms the timer, so it finds the wait already set up.
    asio::post(*s_->io, [s = s_] { s->timer.cancel(); });
}

size_t TaskRuntime::pending() const {
    std::lock_guard lock(impl_->mu);
    return impl_->pending_locked();
}

bool TaskRuntime::wait_idle(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mu);
    bool idle = s.idle.wait_for(lock, timeout, [&] { return s.pending_locked() == 0; });
    // With nothing pending, each task thread has set `finished` in the same locked step that
    // erased its live entry, so all of them can be joined.
    if (idle) s.reap_locked(lock);
    return idle;
}

void TaskRuntime::shutdown() {
    Impl& s = *impl_;
    std::list<Impl::Thread> threads;
    {
        std::lock_guard lock(s.mu);
        if (s.shut_down) return;
        s.shut_down = true;
        for (auto& [id, stop] : s.live) stop.request_stop();
        for (auto& [id, weak] : s.timers) {
            if (auto t = weak.lock()) asio::post(s.io, [t] { t->timer.cancel(); });
        }
    }
    // Jobs still queued run too, with their stop already requested. Then the guard is released,
    // and run() returns once the remaining timer handlers are done.
    s.pool.join();
    s.work.reset();
    s.timer_thread.join();
    {
        std::lock_guard lock(s.mu);
        // start adds no thread once shut_down is set, so this takes them all. They are joined
        // without mu, which a task needs to record its end.
        threads.swap(s.threads);
    }
    for (auto& t : threads) t.thread.join();
}

}  // namespace ormalux
