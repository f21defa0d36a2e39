/*
 * Reads the time through a replaceable source and converts between epoch seconds, day counts and
 * calendar dates. The source is shared by the whole process under a mutex; the conversions are
 * plain arithmetic on their arguments, and both text forms go through civil_from_seconds.
 */
#include "util/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace ormalux {
namespace {

std::mutex g_clock_mu;
std::shared_ptr<std::function<int64_t()>> g_clock;  // null: system clock

// Division rounding down, where C++ rounds toward zero: -1 by 86400 gives -1, not 0, so times
// before 1970 fall on the right day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t now_ms() {
    std::shared_ptr<std::function<int64_t()>> c;
    {
        std::lock_guard lock(g_clock_mu);
        c = g_clock;
    }
    // Called after the lock is released, so a source may itself use the clock; the copied pointer
    // keeps it alive if it is replaced meanwhile.
    if (c) return (*c)();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void set_clock_for_tests(std::function<int64_t()> ms_source) {
    std::lock_guard lock(g_clock_mu);
    g_clock = ms_source ? std::make_shared<std::function<int64_t()>>(std::move(ms_source)) : nullptr;
}

CivilTime civil_from_seconds(int64_t s) {
    // Howard Hinnant's days-to-civil algorithm.
    int64_t days = floor_div(s, 86400);
    int64_t rem = s - days * 86400;
    // Days now count from 0000-03-01, which puts a leap day last in its year. Second 0 gives
    // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1 January, and the year 1969 moves
    // on to 1970.
    days += 719468;
    int64_t era = floor_div(days, 146097);
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return {static_cast<int>(y),
            static_cast<int>(m),
            static_cast<int>(d),
            static_cast<int>(rem / 3600),
            static_cast<int>(rem % 3600 / 60),
            static_cast<int>(rem % 60)};
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    int64_t y = month <= 2 ? year - 1 : year;
    // Rounds down for negative years: -1 gives era -1 and yoe 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

static std::string format_civil(int64_t s, char sep) {
    CivilTime t = civil_from_seconds(s);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day, sep, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string iso_utc_from_seconds(int64_t s) { return format_civil(s, 'T'); }
std::string display_utc_from_seconds(int64_t s) { return format_civil(s, ' '); }

}  // namespace ormalux
