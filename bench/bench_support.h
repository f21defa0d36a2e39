#pragma once
// What the side-by-side benchmarks share: the load, the median of a figure's runs, and
// the curl tool timed as the outside reference for a download.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
