// Text that is mostly not ASCII: JSON-lines chat messages in several scripts,
// parsed by our JSON core (every non-ASCII byte goes through its UTF-8 check),
// and the same bytes through the UTF-8 validator and the lossy decoder.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "records/json/parse.h"
#include "util/utf8.h"

namespace {

namespace json = ormalux::json;

constexpr size_t kTarget = 20'000'000;

// Words of two to four bytes a character: accented Latin, Greek, Arabic,
// Thai, CJK and emoji, with ASCII spaces and punctuation between them.
const char* const kWords[] = {
    "caf\xC3\xA9",
    "na\xC3\xAFve",
    "\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
    "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5",
    "\xE4\xBD\xA0\xE5\xA5\xBD",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    "\xF0\x9F\x98\x80",
    "\xF0\x9F\x9A\x80",
    "ok,",
};

const std::vector<std::string>& lines() {
    static const std::vector<std::string> all = [] {
        std::mt19937_64 rng(2026);
        std::vector<std::string> v;
        size_t total = 0;
        while (total < kTarget) {
            std::string text;
            size_t words = 20 + rng() % 60;
            for (size_t i = 0; i < words; ++i) {
                if (i) text += ' ';
                text += kWords[rng() % std::size(kWords)];
            }
            std::string line = "{\"role\":\"user\",\"content\":\"" + text + "\",\"note\":\"" +
                               kWords[rng() % std::size(kWords)] + "\"}";
            total += line.size() + 1;
            v.push_back(std::move(line));
        }
        return v;
    }();
    return all;
}

// The same lines with one byte in every ~500 replaced by a stray continuation
// or a cut-off lead byte, for the lossy decoder's replacement path.
const std::vector<std::string>& damaged_lines() {
    static const std::vector<std::string> all = [] {
        std::mt19937_64 rng(7);
        std::vector<std::string> v = lines();
        for (std::string& l : v)
            for (char& c : l)
                if (rng() % 500 == 0) c = (rng() & 1) ? '\x85' : '\xE4';
        return v;
    }();
    return all;
}

int64_t total_bytes() {
    static const int64_t n = [] {
        int64_t s = 0;
        for (const auto& l : lines()) s += static_cast<int64_t>(l.size() + 1);
        return s;
    }();
    return n;
}

void BM_ParseNonAscii(benchmark::State& state) {
    lines();
    for (auto _ : state) {
        for (const auto& l : lines()) {
            auto v = json::parse(l);
            if (!v) std::abort();
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_ValidateUtf8(benchmark::State& state) {
    lines();
    for (auto _ : state) {
        for (const auto& l : lines()) {
            bool ok = ormalux::is_valid_utf8(l);
            if (!ok) std::abort();
            benchmark::DoNotOptimize(ok);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_LossyDamaged(benchmark::State& state) {
    damaged_lines();
    for (auto _ : state) {
        for (const auto& l : damaged_lines()) {
            auto s = ormalux::utf8_lossy(l);
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}

BENCHMARK(BM_ParseNonAscii)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateUtf8)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LossyDamaged)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
