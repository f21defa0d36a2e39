#pragma once
// A one-way signal between two threads: set() once or more, wait() until it
// has been set.
#include <condition_variable>
#include <mutex>

namespace ormalux {

class SignalOnce {
public:
    void set() {
        {
            std::lock_guard lock(mu_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return set_; });
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool set_ = false;  // guarded by mu_
};

// Sets a signal when it goes out of scope, however the scope is left.
class SetOnExit {
public:
    explicit SetOnExit(SignalOnce& signal) : signal_(signal) {}
    ~SetOnExit() { signal_.set(); }
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;

private:
    SignalOnce& signal_;
};

}  // namespace ormalux
