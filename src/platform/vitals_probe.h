#pragma once
// The machine's raw readings on Linux, printed as the one compact JSON object
// that the vitals command reads: {"cpuPercent", "memoryTotalMb",
// "memoryFreeMb", "diskTotalGb", "diskFreeGb", "temperatureC"}.
//   cpuPercent     busy share of all processors between two /proc/stat samples
//   memory*Mb      MemTotal and MemAvailable of /proc/meminfo, KiB / 1024, whole
//   disk*Gb        statvfs of "/" (size, space available to users), GiB, one decimal
//   temperatureC   the first readable /sys/class/thermal zone, one decimal; null if none
// A reading that cannot be taken comes out as 0 (temperature: null), and the
// probe still completes. Its roundings are half to even, like the probes this
// output format comes from; the command rounds again on its own terms.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ormalux::platform {

struct VitalsProbeRun {
    enum class Outcome { NotStarted, Incomplete, Finished };
    Outcome outcome;
    std::string output;  // the printed object, when Finished
};

// Takes the readings on a probe thread and waits at most `bound` for them.
// A probe that overruns is answered Incomplete; while it is still stuck, later
// runs are answered Incomplete at once instead of starting another.
VitalsProbeRun run_vitals_probe(std::chrono::milliseconds bound = std::chrono::seconds(5));

// The parts, for tests.
struct CpuSample {
    uint64_t busy = 0, total = 0;
};
std::optional<CpuSample> parse_proc_stat(std::string_view text);
double cpu_percent_between(const CpuSample& before, const CpuSample& after);
// {MemTotal, MemAvailable} in KiB; MemFree when MemAvailable is missing.
struct MemInfo {
    std::optional<uint64_t> total_kib, available_kib;
};
MemInfo parse_meminfo(std::string_view text);
struct RawReadings {
    double cpu_percent = 0;
    uint64_t memory_total_kib = 0, memory_free_kib = 0;
    uint64_t disk_total_bytes = 0, disk_free_bytes = 0;
    std::optional<int64_t> thermal_millicelsius;
};
std::string raw_vitals_json(const RawReadings& readings);

}  // namespace ormalux::platform
