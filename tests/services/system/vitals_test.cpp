/*
 * Follows the system readings from the Linux probe to the JSON that a caller receives. The
 * platform part parses /proc text and prints a raw object; vitals_from_probe reads that object,
 * rounds it, derives used memory and percentages and adds warnings; system_vitals_json writes the
 * result. The stages are tested apart with fixed input, then the real probe and the registered
 * command are run. A probe that fails still yields a full answer, marked unavailable, and not an
 * error.
 */
#include "services/system/vitals.h"
#include "commands/system/system_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <thread>

#include "bridge/dispatcher.h"
#include "platform/vitals_probe.h"
#include "support/closed_endpoints.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/task_runtime.h"

namespace ormalux::services::system {
namespace {

using commands::system::register_system_commands;

using platform::VitalsProbeRun;
using Outcome = VitalsProbeRun::Outcome;
using Strings = std::vector<std::string>;

// Warnings go by the rounded reading: a load of 84.96 becomes 85.0 and warns, while 84.94 becomes
// 84.9 and does not. The temperature is treated alike, with 84.95 giving 85.0 and a warning.
constexpr const char* kHigh = "CPU load is high.";
// Reaching 80 percent is enough: 16000 in total with 3200 free leaves 12800 used, exactly 80.0,
// and warns.
constexpr const char* kMemory = "Memory use is high.";
// Decided by the free amount, not by the share: 4 free of 5 is only 20 percent used and warns,
// while 19.96 free of 100 rounds to 20.0 and does not.
constexpr const char* kDisk = "Primary disk free space is low.";
constexpr const char* kThermal = "Thermal reading is high.";

// Wraps the text as a finished run, so parsing and derivation are tested without starting a probe.
SystemVitals from_output(std::string output) { return vitals_from_probe({Outcome::Finished, std::move(output)}); }

// Readings the probe printed, and what the answer makes of them.
struct Case {
    const char* name;
    // Usually an object whose keys may come in any order, be null or be unknown. The array form
    // fills the fields by position: load, memory total and free, disk total and free, temperature.
    // It needs its sixth element even when that is null, as five are refused further down.
    const char* output;
    // Rounded to one decimal with halves going away from zero: 0.25 gives 0.3, and a temperature
    // of -0.25 gives -0.3.
    std::optional<double> cpu;
    // Whole numbers, with a negative reading taken as 0: a total of 1000.5 and -3 free give 1001
    // in total and 1001 used. When more is free than the total, the used amount is left out, as
    // the subtraction would wrap around in an unsigned type.
    std::optional<uint64_t> mem_total, mem_used;
    // A percentage is left out when the total is 0, which avoids a division by zero. The disk
    // share comes from the unrounded values: 0.14 free of 0.25 is 44.0 percent used, where the
    // rounded 0.1 of 0.3 would give 66.7.
    std::optional<double> mem_percent, disk_total, disk_free, disk_percent, temp;
    // The order is fixed as load, memory, disk, temperature, whatever the order of the keys in the
    // output.
    Strings warnings;
};

// The expected values are optionals, so a reading that is absent must come out absent; a 0 in its
// place fails the comparison.
TEST(vitals, DerivesRoundsAndWarns) {
    const auto none = std::nullopt;
    // 1e30 does not fit into 64 bits, and converting such a double directly is undefined in C++.
    // The expected result is the largest value; total and free both end there, which leaves 0
    // used.
    const uint64_t u64_max = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {"cpu rounds up to the threshold",
         R"({"cpuPercent":84.96})",
         85.0,
         none,
         none,
         none,
         none,
         none,
         none,
         none,
         {kHigh}},
        {"cpu just below", R"({"cpuPercent":84.94})", 84.9, none, none, none, none, none, none, none, {}},
        {"halves away from zero",
         R"({"cpuPercent":0.25,"temperatureC":-0.25})",
         0.3,
         none,
         none,
         none,
         none,
         none,
         none,
         -0.3,
         {}},
        {"memory at the threshold",
         R"({"memoryTotalMb":16000,"memoryFreeMb":3200})",
         none,
         16000,
         12800,
         80.0,
         none,
         none,
         none,
         none,
         {kMemory}},
        {"free above total",
         R"({"memoryTotalMb":8000,"memoryFreeMb":9000})",
         none,
         8000,
         none,
         none,
         none,
         none,
         none,
         none,
         {}},
        {"free alone", R"({"memoryFreeMb":9000})", none, none, none, none, none, none, none, none, {}},
        {"fractional and negative memory",
         R"({"memoryTotalMb":1000.5,"memoryFreeMb":-3})",
         none,
         1001,
         1001,
         100.0,
         none,
         none,
         none,
         none,
         {kMemory}},
        {"zero total", R"({"memoryTotalMb":0,"memoryFreeMb":0})", none, 0, 0, none, none, none, none, none, {}},
        {"beyond the range",
         R"({"memoryTotalMb":1e30,"memoryFreeMb":1e30})",
         none,
         u64_max,
         0,
         0.0,
         none,
         none,
         none,
         none,
         {}},
        {"disk rounds up out of the warning",
         R"({"diskTotalGb":100,"diskFreeGb":19.96})",
         none,
         none,
         none,
         none,
         100.0,
         20.0,
         80.0,
         none,
         {}},
        {"disk just below",
         R"({"diskTotalGb":100,"diskFreeGb":19.94})",
         none,
         none,
         none,
         none,
         100.0,
         19.9,
         80.1,
         none,
         {kDisk}},
        {"disk share from the unrounded values",
         R"({"diskTotalGb":0.25,"diskFreeGb":0.14})",
         none,
         none,
         none,
         none,
         0.3,
         0.1,
         44.0,
         none,
         {kDisk}},
        {"zero disk", R"({"diskTotalGb":0,"diskFreeGb":0})", none, none, none, none, 0.0, 0.0, none, none, {kDisk}},
        {"thermal", R"({"temperatureC":84.95})", none, none, none, none, none, none, none, 85.0, {kThermal}},
        {"every warning, in order",
         R"({"temperatureC":90,"diskFreeGb":1,"diskTotalGb":2,"memoryFreeMb":1,"memoryTotalMb":10,"cpuPercent":99})",
         99.0,
         10,
         9,
         90.0,
         2.0,
         1.0,
         50.0,
         90.0,
         {kHigh, kMemory, kDisk, kThermal}},
        {"nulls and unknown keys",
         R"({"cpuPercent":null,"gpu":{"x":[1]},"diskFreeGb":null})",
         none,
         none,
         none,
         none,
         none,
         none,
         none,
         none,
         {}},
        {"the positional form", "[1,3,2,5,4,null]", 1.0, 3, 1, 33.3, 5.0, 4.0, 20.0, none, {kDisk}},
        {"white space around", " \n\t{\"cpuPercent\":12.5}\r\n ", 12.5, none, none, none, none, none, none, none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemVitals v = from_output(c.output);
        // The status stays partial even for the case in which no reading has a value: it says that
        // the output could be read, not that it held anything.
        EXPECT_EQ(v.provider_status, "partial");
        EXPECT_EQ(v.cpu_percent, c.cpu);
        EXPECT_EQ(v.memory_total_mb, c.mem_total);
        EXPECT_EQ(v.memory_used_mb, c.mem_used);
        EXPECT_EQ(v.memory_percent, c.mem_percent);
        EXPECT_EQ(v.disk_total_gb, c.disk_total);
        EXPECT_EQ(v.disk_free_gb, c.disk_free);
        EXPECT_EQ(v.disk_percent, c.disk_percent);
        EXPECT_EQ(v.temperature_c, c.temp);
        EXPECT_EQ(v.warnings, c.warnings);
    }
}

// Load, memory and disk are listed whether or not a value came: the first output has no memory and
// the second no load. Only the temperature moves between the two lists, and a null counts as not
// read.
TEST(vitals, ListsTemperatureAsSupportedOnlyWhenRead) {
    SystemVitals without = from_output(R"({"cpuPercent":1,"temperatureC":null})");
    EXPECT_EQ(without.supported_readings, (Strings{"cpu", "memory", "disk"}));
    EXPECT_EQ(without.unsupported_readings, (Strings{"temperature"}));
    SystemVitals with = from_output(R"({"temperatureC":40})");
    EXPECT_EQ(with.supported_readings, (Strings{"cpu", "memory", "disk", "temperature"}));
    EXPECT_EQ(with.unsupported_readings, Strings{});
}

// The whole text is compared, so key order, the 85.0 with its decimal and the explicit null for
// the temperature are part of the format.
TEST(vitals, WritesTheAnswerInDeclaredOrder) {
    EXPECT_EQ(
        system_vitals_json(from_output(
            R"({"cpuPercent":84.96,"memoryTotalMb":16000,"memoryFreeMb":3200,"diskTotalGb":476.3,"diskFreeGb":19.94,"temperatureC":null})")),
        R"({"source":"linux-procfs","provider_key":"linux-procfs","provider_status":"partial",)"
        R"("supported_readings":["cpu","memory","disk"],"unsupported_readings":["temperature"],)"
        R"("install_hint":"Advanced Linux sensors require a future optional provider such as lm-sensors; current readings use Linux /proc and sysfs only.",)"
        R"("cpu_percent":85.0,"memory_total_mb":16000,"memory_used_mb":12800,"memory_percent":80.0,)"
        R"("disk_total_gb":476.3,"disk_free_gb":19.9,"disk_percent":95.8,"temperature_c":null,)"
        R"("warnings":["CPU load is high.","Memory use is high.","Primary disk free space is low."]})");
}

// The outcome is looked at before the output: an incomplete run is unavailable although its text
// would parse. A finished run is refused for empty output, for anything but white space after the
// value, for a string or boolean in place of a number, for a repeated key and for a short array.
TEST(vitals, AnswersAFailedProbeAsUnavailable) {
    const std::pair<VitalsProbeRun, const char*> cases[] = {
        {{Outcome::NotStarted, ""}, "Linux vitals probe could not start."},
        {{Outcome::Incomplete, R"({"cpuPercent":1})"}, "Linux vitals probe did not complete."},
        {{Outcome::Finished, ""}, "Linux vitals probe returned unreadable data."},
        {{Outcome::Finished, " \n "}, "Linux vitals probe returned unreadable data."},
        {{Outcome::Finished, R"({"cpuPercent":1} x)"}, "Linux vitals probe returned unreadable data."},
        {{Outcome::Finished, R"({"cpuPercent":1}{})"}, "Linux vitals probe returned unreadable data."},
        {{Outcome::Finished, R"({"memoryTotalMb":"16000"})"}, "Linux vitals probe returned unreadable data."},
        {{Outcome::Finished, R"({"cpuPercent":true})"}, "Linux vitals probe returned unreadable data."},
        {{Outcome::Finished, "\"text\""}, "Linux vitals probe returned unreadable data."},
        {{Outcome::Finished, R"({"cpuPercent":1,"cpuPercent":2})"}, "Linux vitals probe returned unreadable data."},
        {{Outcome::Finished, "[1,2,3,4,5]"}, "Linux vitals probe returned unreadable data."},
    };
    for (const auto& [run, failure] : cases) {
        SCOPED_TRACE(run.output);
        // The failure text appears twice, as the source and as the only warning.
        EXPECT_EQ(
            system_vitals_json(vitals_from_probe(run)),
            std::string(R"({"source":")") + failure +
                R"(","provider_key":"linux-procfs","provider_status":"unavailable","supported_readings":[],)"
                R"("unsupported_readings":["cpu","memory","disk","temperature","gpu","vram"],)"
                R"("install_hint":"Linux /proc and sysfs are the baseline provider. Advanced sensors require a future optional provider such as lm-sensors.",)"
                R"("cpu_percent":null,"memory_total_mb":null,"memory_used_mb":null,"memory_percent":null,)"
                R"("disk_total_gb":null,"disk_free_gb":null,"disk_percent":null,"temperature_c":null,)"
                R"("warnings":[")" +
                failure + R"("]})");
    }
}

TEST(vitalsProbe, ReadsProcessorTimes) {
    // Only the summary line counts; cpu0 is passed over. Its columns add up to 1000, and taking
    // off 700 idle and 100 iowait leaves 200 busy.
    auto before = platform::parse_proc_stat("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n");
    auto after = platform::parse_proc_stat("cpu  150 10 140 800 100 0 0 0 0 0\n");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->total, 1000u);
    EXPECT_EQ(before->busy, 200u);  // idle and iowait are not busy
    // Between the two samples the total grows from 1000 to 1200 and the busy part from 200 to 300,
    // so 100 of 200 ticks is 50 percent.
    EXPECT_DOUBLE_EQ(platform::cpu_percent_between(*before, *after), 50.0);
    EXPECT_EQ(platform::cpu_percent_between(*after, *after), 0.0);  // no tick passed
    EXPECT_FALSE(platform::parse_proc_stat("intr 1 2 3\n"));
    EXPECT_FALSE(platform::parse_proc_stat("cpu  1 x 3 4\n"));
    EXPECT_TRUE(platform::parse_proc_stat("cpu  1 2 3 4\n"));  // an old kernel's four columns
}

// MemAvailable wins over MemFree when both are present, and MemFree takes its place when it is
// missing. Without a MemTotal line the total is absent and not 0.
TEST(vitalsProbe, ReadsMemory) {
    auto m = platform::parse_meminfo(
        "MemTotal:       16303740 kB\nMemFree:          512000 kB\nMemAvailable:    8000000 kB\n");
    EXPECT_EQ(m.total_kib, 16303740u);
    EXPECT_EQ(m.available_kib, 8000000u);
    EXPECT_EQ(platform::parse_meminfo("MemTotal: 10 kB\nMemFree: 4 kB\n").available_kib, 4u);
    EXPECT_FALSE(platform::parse_meminfo("").total_kib);
}

TEST(vitalsProbe, PrintsTheRawObject) {
    // The probe's printing rounds halves to even, unlike the later step, which rounds them away
    // from zero. A raw value on a half can therefore come out lower here.
    platform::RawReadings r;
    r.cpu_percent = 12.5;
    r.memory_total_kib = 2560;  // 2.5 MiB: half to even gives 2
    r.memory_free_kib = 1536;   // 1.5 MiB: 2
    r.disk_total_bytes = uint64_t(100) << 30;
    r.disk_free_bytes = (uint64_t(1) << 30) / 4;  // 0.25 GiB: 0.2
    EXPECT_EQ(
        platform::raw_vitals_json(r),
        R"({"cpuPercent":12.5,"memoryTotalMb":2.0,"memoryFreeMb":2.0,"diskTotalGb":100.0,"diskFreeGb":0.2,"temperatureC":null})");
    // 45250 thousandths are 45.25 degrees, a half that goes to the even 45.2. The brace in the
    // search text also pins the temperature as the last key.
    r.thermal_millicelsius = 45250;
    EXPECT_NE(platform::raw_vitals_json(r).find(R"("temperatureC":45.2})"), std::string::npos);
}

// The real probe on this machine reads back as a complete answer.
TEST(vitalsProbe, ProbesThisMachine) {
    VitalsProbeRun run = platform::run_vitals_probe();
    ASSERT_EQ(run.outcome, Outcome::Finished);
    SystemVitals v = vitals_from_probe(run);
    EXPECT_EQ(v.provider_status, "partial") << run.output;
    // Asserted because the lines below dereference these values. The temperature is not required,
    // as a machine may have no sensor to read.
    ASSERT_TRUE(v.memory_total_mb && v.cpu_percent && v.disk_total_gb);
    EXPECT_GT(*v.memory_total_mb, 0u);
    EXPECT_GE(*v.cpu_percent, 0.0);
    EXPECT_LE(*v.cpu_percent, 100.0);
    EXPECT_GT(*v.disk_total_gb, 0.0);
}

TEST(vitalsProbe, AnOverrunIsAnsweredIncomplete) {
    // The caller gets its answer at the limit of one millisecond while the probe goes on in the
    // task runtime, which is why the test waits for that to fall idle before it probes again.
    EXPECT_EQ(platform::run_vitals_probe(std::chrono::milliseconds(1)).outcome, Outcome::Incomplete);
    // Once the overrunning probe has wound down, the next one runs again.
    ASSERT_TRUE(TaskRuntime::shared().wait_idle(std::chrono::seconds(5)));
    EXPECT_EQ(platform::run_vitals_probe().outcome, Outcome::Finished);
}

TEST(vitalsCommand, AnswersThroughTheDispatcher) {
    testing::TempDir dir;
    testing::RecordingAppHandle host(dir.path());
    bridge::Dispatcher dispatcher(host);
    register_system_commands(dispatcher, ormalux::testing::closed_endpoints());
    // The answer comes through a callback that may run on another thread; the promise carries it
    // over, and get() blocks until it is there.
    std::promise<bridge::Answer> answer;
    dispatcher.invoke("get_system_vitals", json::Object{{"ignored", 1}},
                      [&](const bridge::Answer& a) { answer.set_value(a); });
    bridge::Answer a = answer.get_future().get();
    EXPECT_TRUE(a.ok());
    // Only the start is compared, since the readings after it differ from run to run. The unknown
    // argument passed above does not stop the command.
    EXPECT_EQ(
        a.text().rfind(R"({"source":"linux-procfs","provider_key":"linux-procfs","provider_status":"partial",)", 0), 0u)
        << a.text();
}

}  // namespace
}  // namespace ormalux::services::system
