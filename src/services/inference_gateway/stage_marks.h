#pragma once
// Timestamps of a token's way from the runtime's bytes to the page, for the
// page benchmark only. They are off unless the test-only window program turns
// them on; then each stage costs one clock read. Every mark is wall-clock
// milliseconds, the clock the page's performance.timeOrigin + now() follows.
#include <atomic>
#include <ctime>

namespace ormalux::services::inference_gateway {

struct StageMarks {
    double read_ms = 0;  // the body's bytes were handed over by the reader
    double emit_ms = 0;  // the token left the gateway for the stream task
};

// Set once, before the first run.
inline std::atomic<bool> stage_marks_on{false};

// The marks of the piece this thread is handing over now.
inline thread_local StageMarks current_stage_marks;

inline double stage_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace ormalux::services::inference_gateway
