#pragma once
// A bounded channel between one sending and one receiving thread. A send waits
// while the channel is full; it fails once the receiver has gone. A receive
// waits for an item and ends once the sender has gone and nothing is left.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace ormalux::inference {

template <class T>
class BoundedChannel {
public:
    explicit BoundedChannel(size_t capacity) : capacity_(capacity) {}

    bool send(T item) {
        std::unique_lock lock(mu_);
        not_full_.wait(lock, [&] { return items_.size() < capacity_ || receiver_gone_; });
        if (receiver_gone_) return false;
        bool was_empty = items_.empty();
        items_.push_back(std::move(item));
        lock.unlock();
        if (was_empty) not_empty_.notify_one();
        return true;
    }

    std::optional<T> receive() {
        std::unique_lock lock(mu_);
        not_empty_.wait(lock, [&] { return !items_.empty() || sender_gone_; });
        if (items_.empty()) return std::nullopt;
        bool was_full = items_.size() == capacity_;
        T item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        if (was_full) not_full_.notify_one();
        return item;
    }

    void close_sender() {
        {
            std::lock_guard lock(mu_);
            sender_gone_ = true;
        }
        not_empty_.notify_all();
    }
    void close_receiver() {
        {
            std::lock_guard lock(mu_);
            receiver_gone_ = true;
            items_.clear();
        }
        not_full_.notify_all();
    }

private:
    const size_t capacity_;
    std::mutex mu_;
    std::condition_variable not_full_, not_empty_;
    std::deque<T> items_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

}  // namespace ormalux::inference
