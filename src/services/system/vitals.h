#pragma once
// The telemetry panel's readings: processor load, memory, free space of the
// primary disk and a thermal reading, derived from one run of the platform
// probe. The command never fails; a probe that fails gives an answer that says
// the provider is unavailable and why.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json/record.h"

namespace ormalux::platform {
struct VitalsProbeRun;
}

namespace ormalux::services::system {

// The readings as the probe prints them; every one may be missing or null.
struct WindowsVitalsRaw {
    std::optional<double> cpu_percent, memory_total_mb, memory_free_mb, disk_total_gb, disk_free_gb, temperature_c;
};
constexpr auto json_record(json::tag<WindowsVitalsRaw>) {
    using R = WindowsVitalsRaw;
    return json::record<R>(
        "WindowsVitalsRaw", json::optional("cpuPercent", &R::cpu_percent),
        json::optional("memoryTotalMb", &R::memory_total_mb), json::optional("memoryFreeMb", &R::memory_free_mb),
        json::optional("diskTotalGb", &R::disk_total_gb), json::optional("diskFreeGb", &R::disk_free_gb),
        json::optional("temperatureC", &R::temperature_c));
}

struct SystemVitals {
    std::string source;
    std::string provider_key;
    std::string provider_status;
    std::vector<std::string> supported_readings;
    std::vector<std::string> unsupported_readings;
    std::string install_hint;
    std::optional<double> cpu_percent;
    std::optional<uint64_t> memory_total_mb;
    std::optional<uint64_t> memory_used_mb;
    std::optional<double> memory_percent;
    std::optional<double> disk_total_gb;
    std::optional<double> disk_free_gb;
    std::optional<double> disk_percent;
    std::optional<double> temperature_c;
    std::vector<std::string> warnings;
};

// The success answer for one set of readings: rounded values and warnings.
SystemVitals derive_vitals(const WindowsVitalsRaw& raw);

// The answer for a probe that failed, `failure` saying how.
SystemVitals vitals_unavailable_result(std::string failure);

// The answer for one run of the probe: its failure, or its printed readings.
SystemVitals vitals_from_probe(const platform::VitalsProbeRun& run);

// The answer's compact JSON text, keys in declared order.
std::string system_vitals_json(const SystemVitals& vitals);

}  // namespace ormalux::services::system
