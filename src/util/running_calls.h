#pragma once
// Work still running that the safe shutdown must end: the outside calls
// (chat turns, searches) and the local work (streams, pulls, downloads,
// re-index runs), one list of each per host (services/host_registries.h).
// The safe shutdown cancels every running call and waits for them to end, so
// none outlives the program's orderly exit; a chat turn is also stopped by
// its own abort.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace ormalux {

class RunningCalls {
public:
    // Registers a call's cancel handle (with the turn id of a chat turn) and
    // returns its number. After close_and_join() a new call is cancelled at
    // once.
    uint64_t add(std::stop_source cancel, std::string turn_id = {});
    void remove(uint64_t id);
    size_t running() const;
    // Cancels the running chat turn of this id (compared byte for byte);
    // false when none runs. An empty id names no turn.
    bool abort_turn(std::string_view turn_id);
    // Cancels every running call, cancels later ones as they start, and
    // waits at most `bound` for the running ones to end; true when none is left.
    bool close_and_join(std::chrono::milliseconds bound);

    // Registers for the life of a scope.
    class Entry {
    public:
        Entry(RunningCalls& calls, std::stop_source cancel, std::string turn_id = {})
            : calls_(calls), id_(calls.add(std::move(cancel), std::move(turn_id))) {}
        ~Entry() { calls_.remove(id_); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        RunningCalls& calls_;
        uint64_t id_;
    };

private:
    mutable std::mutex mu_;
    std::condition_variable ended_;
    struct Call {
        std::stop_source cancel;
        std::string turn_id;
    };
    std::map<uint64_t, Call> calls_;
    uint64_t next_ = 0;
    bool closed_ = false;
};

}  // namespace ormalux
