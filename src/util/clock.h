#pragma once
// Wall-clock time in UTC. Every reading goes through one replaceable clock so
// that tests can pin dates (rollover across a month, a day change mid-run).
#include <cstdint>
#include <functional>
#include <string>

namespace ormalux {

// Milliseconds since the Unix epoch, from the current clock.
int64_t now_ms();

// Replaces the clock for the current process; pass nullptr to restore the
// system clock. Meant for tests.
void set_clock_for_tests(std::function<int64_t()> ms_source);

struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilTime civil_from_seconds(int64_t seconds_since_epoch);
// Days since 1970-01-01 of a proleptic Gregorian date (negative before).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// YYYY-MM-DDTHH:MM:SS, the form of stored values.
std::string iso_utc_from_seconds(int64_t seconds_since_epoch);
// YYYY-MM-DD HH:MM:SS, the form of exported text.
std::string display_utc_from_seconds(int64_t seconds_since_epoch);

}  // namespace ormalux
