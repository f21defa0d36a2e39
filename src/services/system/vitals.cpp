/*
 * Turns one probe run into a vitals record and writes such a record as JSON. A run that did not
 * start, did not finish or cannot be parsed becomes an "unavailable" record; otherwise the raw
 * numbers go through rounding, percentages and warning thresholds. Both paths end in the same
 * structure, so the JSON has the same keys on success and failure. An absent reading stays an
 * empty optional from the raw data to the JSON null, and no state is kept between calls.
 */
#include "services/system/vitals.h"

#include <cmath>
#include <limits>

#include "platform/vitals_probe.h"
#include "records/json/writer.h"
#include "util/utf8.h"

namespace ormalux::services::system {
namespace {

constexpr const char* kProviderKey = "linux-procfs";
constexpr const char* kSuccessHint =
    "Advanced Linux sensors require a future optional provider such as lm-sensors; current readings use "
    "Linux /proc and sysfs only.";
constexpr const char* kFailureHint =
    "Linux /proc and sysfs are the baseline provider. Advanced sensors require a future optional provider "
    "such as lm-sensors.";

// Halves away from zero, to one decimal.
double round1(double x) { return std::round(x * 10.0) / 10.0; }

std::optional<double> round1(const std::optional<double>& x) {
    if (!x) return std::nullopt;
    // The dereference selects the overload for a plain double; passing `x` itself would call this
    // function again without end.
    return round1(*x);
}

// A count of MiB: negatives are 0, values beyond the range saturate.
std::optional<uint64_t> whole_mb(const std::optional<double>& x) {
    if (!x) return std::nullopt;
    double r = std::round(*x);
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0 and
    // never reaches the cast.
    if (!(r > 0)) return uint64_t{0};
    // The bound is 2^64, the first double too large for the type; casting it or anything above
    // would be undefined behaviour.
    if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(r);
}

std::string_view trim_space(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    size_t start = s.find_first_not_of(space);
    if (start == std::string_view::npos) return {};
    // The last position exists because a non-space was found above. For " {}\n" start is 1 and the
    // last is 2, so the length is 2.
    return s.substr(start, s.find_last_not_of(space) - start + 1);
}

}  // namespace

SystemVitals vitals_from_probe(const platform::VitalsProbeRun& run) {
    using Outcome = platform::VitalsProbeRun::Outcome;
    if (run.outcome == Outcome::NotStarted) return vitals_unavailable_result("Linux vitals probe could not start.");
    if (run.outcome == Outcome::Incomplete) return vitals_unavailable_result("Linux vitals probe did not complete.");
    // Kept in a named string because trim_space returns a view into it, which must stay valid
    // through the parse.
    std::string text = utf8_lossy(run.output);
    auto raw = json::from_text<WindowsVitalsRaw>(trim_space(text));
    if (!raw) return vitals_unavailable_result("Linux vitals probe returned unreadable data.");
    return derive_vitals(*raw);
}

SystemVitals derive_vitals(const WindowsVitalsRaw& raw) {
    SystemVitals v;
    v.source = kProviderKey;
    v.provider_key = kProviderKey;
    v.provider_status = "partial";
    v.install_hint = kSuccessHint;

    std::optional<uint64_t> total = whole_mb(raw.memory_total_mb);
    std::optional<uint64_t> free = whole_mb(raw.memory_free_mb);
    v.memory_total_mb = total;
    // The subtraction is unsigned, so a free figure above the total would wrap to a huge number;
    // used and percent then stay empty. With 16000 total and 4000 free, used is 12000 and the
    // percent 75.0.
    if (total && free && *free <= *total) v.memory_used_mb = *total - *free;
    // A used figure exists only when the total does, so `*total` can be read here; the zero test
    // prevents 0/0.
    if (v.memory_used_mb && *total > 0)
        v.memory_percent = round1(static_cast<double>(*v.memory_used_mb) / static_cast<double>(*total) * 100.0);
    // Computed from the unrounded sizes, so the rounding below adds no error: 500 total and 120
    // free give 76.0.
    if (raw.disk_total_gb && raw.disk_free_gb && *raw.disk_total_gb > 0)
        v.disk_percent = round1((*raw.disk_total_gb - *raw.disk_free_gb) / *raw.disk_total_gb * 100.0);
    v.cpu_percent = round1(raw.cpu_percent);
    v.disk_total_gb = round1(raw.disk_total_gb);
    v.disk_free_gb = round1(raw.disk_free_gb);
    v.temperature_c = round1(raw.temperature_c);

    v.supported_readings = {"cpu", "memory", "disk"};
    if (v.temperature_c)
        v.supported_readings.push_back("temperature");
    else
        v.unsupported_readings = {"temperature"};

    // The thresholds see the rounded values the page gets: a CPU load of 84.96 becomes 85.0 and
    // warns, while 19.96 GB free becomes 20.0 and does not. An empty reading never warns.
    if (v.cpu_percent && *v.cpu_percent >= 85) v.warnings.push_back("CPU load is high.");
    if (v.memory_percent && *v.memory_percent >= 80) v.warnings.push_back("Memory use is high.");
    if (v.disk_free_gb && *v.disk_free_gb < 20) v.warnings.push_back("Primary disk free space is low.");
    if (v.temperature_c && *v.temperature_c >= 85) v.warnings.push_back("Thermal reading is high.");
    return v;
}

SystemVitals vitals_unavailable_result(std::string failure) {
    SystemVitals v;
    // Copied here because the same text is moved into the warnings below; the move has to remain
    // the last use.
    v.source = failure;
    v.provider_key = kProviderKey;
    v.provider_status = "unavailable";
    v.unsupported_readings = {"cpu", "memory", "disk", "temperature", "gpu", "vram"};
    v.install_hint = kFailureHint;
    v.warnings = {std::move(failure)};
    return v;
}

std::string system_vitals_json(const SystemVitals& v) {
    json::CompactWriter w;
    auto texts = [&](const std::vector<std::string>& list) {
        w.begin_array();
        for (const std::string& s : list) {
            w.item();
            w.string(s);
        }
        w.end_array();
    };
    auto number = [&](const std::optional<double>& x) { x ? w.f64(*x) : w.null(); };
    auto count = [&](const std::optional<uint64_t>& x) { x ? w.u64(*x) : w.null(); };
    w.begin_object();
    // The comma operator finishes the key before the value is written, so each line emits one
    // complete pair in order.
    w.key("source"), w.string(v.source);
    w.key("provider_key"), w.string(v.provider_key);
    w.key("provider_status"), w.string(v.provider_status);
    w.key("supported_readings"), texts(v.supported_readings);
    w.key("unsupported_readings"), texts(v.unsupported_readings);
    w.key("install_hint"), w.string(v.install_hint);
    w.key("cpu_percent"), number(v.cpu_percent);
    w.key("memory_total_mb"), count(v.memory_total_mb);
    w.key("memory_used_mb"), count(v.memory_used_mb);
    w.key("memory_percent"), number(v.memory_percent);
    w.key("disk_total_gb"), number(v.disk_total_gb);
    w.key("disk_free_gb"), number(v.disk_free_gb);
    w.key("disk_percent"), number(v.disk_percent);
    w.key("temperature_c"), number(v.temperature_c);
    w.key("warnings"), texts(v.warnings);
    w.end_object();
    return w.take();
}

}  // namespace ormalux::services::system
