/*
 * Samples the processor counters twice, then takes memory, disk and temperature figures, and
 * prints them as one JSON object. The pure parsers turn /proc text into numbers, so tests can feed
 * them strings, while take_readings does the waiting and the system calls. Each source fails on
 * its own and leaves its field at the default. run_vitals_probe puts this work on a task thread
 * under a time limit, and a process-wide flag, claimed before the start and released when the
 * probe ends, admits one probe at a time.
 */
#include "platform/vitals_probe.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <vector>

#include "records/json/writer.h"
#include "util/files.h"
#include "util/task_runtime.h"

namespace ormalux::platform {
namespace {

namespace fs = std::filesystem;

// Long enough for a few clock ticks of every processor, short enough not to
// hold up the commands queued behind this one.
constexpr auto kCpuSampleInterval = std::chrono::milliseconds(250);

// Cuts the next field off the front of `rest`. A line feed ends a field but is not skipped as
// leading space, so callers pass single lines. An empty result means that the line has run out.
std::string_view next_field(std::string_view& rest) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t\n");
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be the number: "42" is taken, while "42kB" and an empty field are
    // refused.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::optional<CpuSample> sample_cpu() {
    auto text = read_file("/proc/stat");
    if (!text) return std::nullopt;
    return parse_proc_stat(*text);
}

// The lowest-numbered zone whose reading can be taken.
std::optional<int64_t> thermal_millicelsius() {
    std::vector<std::pair<unsigned, fs::path>> zones;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/thermal", ec)) {
        std::string name = entry.path().filename().string();
        constexpr std::string_view prefix = "thermal_zone";
        if (name.rfind(prefix, 0) != 0) continue;
        if (auto n = number<unsigned>(std::string_view(name).substr(prefix.size())))
            zones.emplace_back(*n, entry.path());
    }
    // Sorting by the parsed number puts zone 2 before zone 10, which an order by name would
    // reverse.
    std::sort(zones.begin(), zones.end());
    for (const auto& [n, path] : zones) {
        auto text = read_file(path / "temp");
        if (!text) continue;
        std::string_view t = *text;
        while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
        // A zone that opens but holds no whole number is passed over too, and the next one is
        // tried.
        if (auto v = number<int64_t>(t)) return v;
    }
    return std::nullopt;
}

RawReadings take_readings(std::stop_token stop) {
    RawReadings r;
    auto before = sample_cpu();
    if (!sleep_for(stop, kCpuSampleInterval)) return r;  // overran: nobody waits for the readings
    auto after = sample_cpu();
    // A percentage needs both samples; with either missing it stays 0.
    if (before && after) r.cpu_percent = cpu_percent_between(*before, *after);
    if (auto text = read_file("/proc/meminfo")) {
        MemInfo m = parse_meminfo(*text);
        r.memory_total_kib = m.total_kib.value_or(0);
        r.memory_free_kib = m.available_kib.value_or(0);
    }
    struct statvfs st {};
    if (::statvfs("/", &st) == 0) {
        // Block counts are in units of f_frsize. Widening before the multiplication keeps large
        // disks from overflowing where the count type is 32 bits wide.
        r.disk_total_bytes = uint64_t(st.f_blocks) * st.f_frsize;
        // f_bavail leaves out the blocks reserved for root, so this can be less than the raw free
        // space.
        r.disk_free_bytes = uint64_t(st.f_bavail) * st.f_frsize;
    }
    r.thermal_millicelsius = thermal_millicelsius();
    return r;
}

// Half to even, to `digits` decimals.
double round_even(double x, int digits) {
    double scale = std::pow(10.0, digits);
    // nearbyint follows the current rounding mode, by default half to even: 45.25 to one decimal
    // becomes 452.5, then 452, and so 45.2.
    return std::nearbyint(x * scale) / scale;
}

}  // namespace

std::optional<CpuSample> parse_proc_stat(std::string_view text) {
    // The first line sums every processor: "cpu  user nice system idle iowait irq softirq steal guest guest_nice".
    std::string_view line = text.substr(0, text.find('\n'));
    // An exact match, so a single processor's line such as "cpu0" is refused.
    if (next_field(line) != "cpu") return std::nullopt;
    uint64_t fields[8] = {};
    for (int i = 0; i < 8; ++i) {
        std::string_view f = next_field(line);
        // The first four columns must be there; later ones that are missing count as 0.
        if (f.empty() && i >= 4) break;  // older kernels print fewer columns
        auto v = number<uint64_t>(f);
        if (!v) return std::nullopt;
        fields[i] = *v;
    }
    CpuSample s;
    for (uint64_t f : fields) s.total += f;  // guest time is already counted in user time
    // Idle and iowait are the time not worked. For "cpu 100 0 50 800 50 0 0 0" the total is 1000
    // and busy is 150.
    s.busy = s.total - fields[3] - fields[4];
    return s;
}

double cpu_percent_between(const CpuSample& before, const CpuSample& after) {
    // Counters that stood still or ran backwards give 0, which also rules out a division by zero
    // and unsigned wraparound below.
    if (after.total <= before.total || after.busy < before.busy) return 0;
    double total = double(after.total - before.total);
    // From busy 150 of 1000 to busy 200 of 1200 is 50 out of 200, or 25 percent. The cap matters
    // when idle or iowait has dropped between samples, since busy then grows by more than the
    // total.
    return std::min(100.0, double(after.busy - before.busy) / total * 100.0);
}

MemInfo parse_meminfo(std::string_view text) {
    MemInfo m;
    std::optional<uint64_t> free_kib;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        std::string_view key = next_field(line);
        // Only the number after the key is read; the unit behind it is ignored.
        auto value = number<uint64_t>(next_field(line));
        if (!value) continue;
        if (key == "MemTotal:")
            m.total_kib = value;
        else if (key == "MemAvailable:")
            m.available_kib = value;
        else if (key == "MemFree:")
            free_kib = value;
    }
    // Decided after the loop, so the order of the lines in the text does not matter.
    if (!m.available_kib) m.available_kib = free_kib;
    return m;
}

std::string raw_vitals_json(const RawReadings& r) {
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    json::CompactWriter w;
    w.begin_object();
    w.key("cpuPercent"), w.f64(r.cpu_percent);
    w.key("memoryTotalMb"), w.f64(round_even(double(r.memory_total_kib) / 1024.0, 0));
    w.key("memoryFreeMb"), w.f64(round_even(double(r.memory_free_kib) / 1024.0, 0));
    w.key("diskTotalGb"), w.f64(round_even(double(r.disk_total_bytes) / kGiB, 1));
    w.key("diskFreeGb"), w.f64(round_even(double(r.disk_free_bytes) / kGiB, 1));
    w.key("temperatureC");
    if (r.thermal_millicelsius)
        w.f64(round_even(double(*r.thermal_millicelsius) / 1000.0, 1));
    else
        w.null();
    w.end_object();
    return w.take();
}

namespace {
// One probe at a time: one that hangs (a stuck file system under "/") is left
// to finish on its own, and no further probe piles up behind it.
std::atomic<bool> probe_running{false};
}  // namespace

VitalsProbeRun run_vitals_probe(std::chrono::milliseconds bound) {
    // exchange tests and claims the flag in one step, so of two simultaneous callers only one goes
    // on to start a probe.
    if (probe_running.exchange(true)) return {VitalsProbeRun::Outcome::Incomplete, {}};
    auto printed = TaskRuntime::shared().run_with_timeout(bound, [](std::stop_token stop) {
        // Clears the flag when the task ends, even long after its caller gave up, so that later
        // runs can probe again. The task captures nothing from the caller, whose stack frame may
        // be gone by then.
        struct Done {
            ~Done() { probe_running = false; }
        } done;
        try {
            return raw_vitals_json(take_readings(stop));
        } catch (...) {
            return std::string();  // reads as unreadable data
        }
    });
    if (printed) return {VitalsProbeRun::Outcome::Finished, std::move(*printed)};
    // The flag stays set here because the overdue probe still owns it; clearing it would let a
    // second one start alongside.
    if (std::holds_alternative<TimedOut>(printed.error())) return {VitalsProbeRun::Outcome::Incomplete, {}};
    // The task did not start, so no Done object will release the flag claimed above.
    probe_running = false;
    return {VitalsProbeRun::Outcome::NotStarted, {}};
}

}  // namespace ormalux::platform
