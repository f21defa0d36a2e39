#pragma once
// What the side-by-side benchmarks share: the load, the median of a figure's runs, the
// counts that do not depend on the load, and the curl tool timed as the outside
// reference for a download.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace ormalux::bench {

// The machine's load over the last minute, printed beside each figure.
inline double load_average() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

// The page faults of the process and of the commands it ran (a reference
// tool's), and the bytes its own system calls read and wrote: unlike the
// times, a busy machine does not change them, so a run on one can still be
// compared with another.
struct Counts {
    long minor_faults = 0;
    long major_faults = 0;
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
};

inline Counts counts_now() {
    Counts c;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        c.minor_faults += u.ru_minflt;
        c.major_faults += u.ru_majflt;
    }
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        uint64_t v = 0;
        io >> v;
        if (key == "rchar:") c.bytes_read = v;
        if (key == "wchar:") c.bytes_written = v;
    }
    return c;
}

// The counts since `before`, per iteration, as the benchmark's counters.
inline void report_counts(benchmark::State& state, const Counts& before) {
    const Counts now = counts_now();
    auto per_run = [&](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
    state.counters["minor_faults"] = per_run(static_cast<double>(now.minor_faults - before.minor_faults));
    state.counters["major_faults"] = per_run(static_cast<double>(now.major_faults - before.major_faults));
    state.counters["MB_read"] = per_run(static_cast<double>(now.bytes_read - before.bytes_read) / 1e6);
    state.counters["MB_written"] = per_run(static_cast<double>(now.bytes_written - before.bytes_written) / 1e6);
}

// Reports the counts from its making, after a benchmark's set-up, to the end
// of the benchmark function:
//   bench::CountsReport counts(state);
//   for (auto _ : state) ...
class CountsReport {
public:
    explicit CountsReport(benchmark::State& state) : state_(state), before_(counts_now()) {}
    ~CountsReport() { report_counts(state_, before_); }
    CountsReport(const CountsReport&) = delete;
    CountsReport& operator=(const CountsReport&) = delete;

private:
    benchmark::State& state_;
    Counts before_;
};

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `curl -s -o <out> <url>` run to its end: how long it took, or nothing when
// curl is missing or fails.
inline std::optional<std::chrono::steady_clock::duration> time_curl_download(const std::string& url,
                                                                             const std::string& out) {
    const char* argv[] = {"curl", "-s", "-o", out.c_str(), url.c_str(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::chrono::steady_clock::now() - start;
}

}  // namespace ormalux::bench
