#pragma once
// The process's peak resident memory, from a point on: reset_peak_memory()
// sets the kernel's high-water mark (VmHWM) to what is resident now, and
// peak_memory_mb() reads it back; the difference from resident_memory_mb()
// at the reset is what a call in between added at its peak.
#include <fstream>
#include <string>
#include <string_view>

namespace ormalux::testing {

// A field of /proc/self/status in MB (0 when it is missing).
inline double status_mb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        double kb = 0;
        if (key == field && status >> kb) return kb / 1024;
    }
    return 0;
}

inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double peak_memory_mb() { return status_mb("VmHWM:"); }
inline double resident_memory_mb() { return status_mb("VmRSS:"); }

}  // namespace ormalux::testing
