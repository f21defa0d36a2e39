// Scrub speed: the full pattern table (every layer active) over ordinary
// mixed text and over adversarial inputs that used to take quadratic time
// (long blank runs after each country label, long digit runs, long runs of
// "@" and "."). Prints MB/s; the adversarial runs are reported per MiB, at
// 1 MiB and 8 MiB, so that linear time shows as equal time per MiB. A chat's
// remembered values cost one pass for all of them: 100 KB with 10,000 of
// them against the same text with none, in English and in Thai, each text
// folded (case, white space, composition) for the comparison.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "services/privacy_filter/scrub.h"

namespace {

using ormalux::services::privacy_filter::KnownValues;
using ormalux::services::privacy_filter::RememberedValues;
using ormalux::services::privacy_filter::scrub_text;
using ormalux::services::privacy_filter::scrub_texts;
using ormalux::services::privacy_filter::ScrubTexts;

const std::vector<std::string> kAllLayers = {"global", "country:AE", "country:SG", "country:TH", "country:NO"};

std::string ordinary_text(size_t n) {
    const char* pieces[] = {
        "The quarterly report was reviewed by the team on Monday, and everyone agreed that the numbers looked good. ",
        "We should schedule a follow-up meeting next week to discuss the roadmap for 2025 and a budget of 1200 units. ",
        "    for (int i = 0; i < count; ++i) { total += values[i] * 3; }\n",
        "def handle(request):\n    return {\"status\": \"ok\", \"items\": len(request.items)}\n",
        "2024-05-17 12:31:07 INFO server started on port 8080 (pid 4312)\n",
        "Please contact alice.smith@example.com or call +1 415 555 0100 if you have questions. ",
        "The build at /home/dev/project/src failed; see build/output.txt for details.\n",
        "Die Besprechung fand am Dienstag statt, und wir haben \xC3\xBC"
        "ber die Ergebnisse gesprochen. ",
        "Server 10.0.0.12 answered, while 8.8.8.8 timed out after 30 seconds.\n",
        "Version 3.2.1 introduced a regression in the parser; version 3.2.2 fixes it.\n",
        "- item one: apples, pears and plums\n- item two: 14 boxes of tea\n",
        "export PATH=/usr/local/bin:$PATH\n",
    };
    std::mt19937 rng(42);
    std::string out;
    while (out.size() < n) out += pieces[rng() % std::size(pieces)];
    out.resize(n);  // every piece is ASCII at the cut-off but the one umlaut
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    return out;
}

std::string repeat_to(const std::string& unit, size_t n) {
    std::string out;
    while (out.size() < n) out += unit;
    out.resize(n);
    return out;
}

// One label of every country pattern, each followed by a long blank run.
std::string labels_then_blanks(size_t n) {
    const char* labels[] = {"Emirates ID", "Mobile",      "Office phone", "TRN",           "TIN",
                            "NRIC",        "UEN",         "Phone",        "HRN",           "Tax ID No.",
                            "Tax ID",      "National ID", "mobile",       "fødselsnummer", "org.nr.",
                            "telefon",     "kontonummer", "account",      "passport"};
    size_t run = n / std::size(labels);
    std::string out;
    for (const char* l : labels) out += std::string(l) + std::string(run > 20 ? run - 20 : 1, ' ') + "x";
    return out;
}

std::string adversarial(int kind, size_t n) {
    switch (kind) {
        case 0:
            return labels_then_blanks(n);
        case 1:
            return std::string(n, '7');
        case 2:
            return repeat_to("1 ", n);
        case 3:
            return std::string(n, '@');
        case 4:
            return std::string(n, '.');
        case 5:
            return repeat_to("a.", n) + " b@c.de";
        case 6:
            return repeat_to("a-", n) + " x.internal";
        default:
            return repeat_to("http://a:", n) + " @x";
    }
}
const char* kKinds[] = {"labels+blanks", "digits", "digit+blank", "at-signs", "dots", "a.a.a", "a-a-a", "url-creds"};

void BM_ScrubOrdinaryText(benchmark::State& state) {
    std::string text = ordinary_text(1 << 20);
    for (auto _ : state) {
        auto out = scrub_text(text, kAllLayers, {});
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScrubOrdinaryText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrubOrdinaryTextGlobalLayer(benchmark::State& state) {
    std::string text = ordinary_text(1 << 20);
    for (auto _ : state) {
        auto out = scrub_text(text, {"global"}, {});
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScrubOrdinaryTextGlobalLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrubAdversarial(benchmark::State& state) {
    int kind = static_cast<int>(state.range(0));
    size_t mib = static_cast<size_t>(state.range(1));
    std::string text = adversarial(kind, mib << 20);
    bool failed = false;
    for (auto _ : state) {
        auto out = scrub_text(text, kAllLayers, {});
        failed = failed || !out.ok();
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::string(kKinds[kind]) + " " + std::to_string(mib) + " MiB" +
                   (failed ? " (refused: match limit)" : ""));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScrubAdversarial)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Values a long chat could have found: names, keys, addresses, numbers,
// every hundredth one also in the text. The same text either way: the run
// with none remembered differs only in what the chat remembers.
struct LongChat {
    std::string text;
    KnownValues known;
};
LongChat long_chat(size_t count) {
    std::mt19937 rng(9);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    LongChat chat{ordinary_text(100 << 10), {}};
    const char* names[] = {"PERSON", "GENERIC_API_KEY", "EMAIL", "ENV_VAR_VALUE", "IBAN"};
    for (size_t i = 0; i < 10000; ++i) {
        std::string value;
        for (size_t n = 5 + rng() % 20; n > 0; --n) value += letters[rng() % letters.size()];
        if (i % 3 == 0) value += "@example.org";
        if (i % 100 == 0) chat.text.insert(rng() % chat.text.size() / 2 * 2, " " + value + " ");
        if (i < count) chat.known.emplace(value, names[i % std::size(names)]);
    }
    return chat;
}

// A turn's scrub: the chat's values are indexed already (the chat keeps them
// between turns).
void BM_ScrubWithRememberedValues(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    LongChat chat = long_chat(count);
    const RememberedValues remembered(std::move(chat.known));
    ScrubTexts in;
    in.texts = {chat.text};
    in.remembered = &remembered;
    for (auto _ : state) {
        auto out = scrub_texts(in, {"global"}, {});
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::to_string(count) + " remembered values");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chat.text.size()));
}
BENCHMARK(BM_ScrubWithRememberedValues)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same in Thai, written without spaces between words: a remembered
// value may begin at any letter of the text, so every letter is a lookup.
LongChat thai_chat(size_t count) {
    std::mt19937 rng(11);
    const char* pieces[] = {"วันนี้อากาศดีมากและทุกคนไปทำงานที่สำนักงานแต่เช้า", "ประชุมเรื่องงบประมาณปีหน้าจะจัดขึ้นในวันอังคาร ",
                            "กรุณาส่งเอกสารให้ฝ่ายบัญชีก่อนสิ้นเดือน", "ลูกค้าขอให้เลื่อนการส่งสินค้าออกไปหนึ่งสัปดาห์\n"};
    const char* letters[] = {"ก", "ข", "ค", "ง", "จ", "ช", "ด", "ต", "ท", "น", "บ",
                             "ป", "พ", "ม", "ย", "ร", "ล", "ว", "ส", "ห", "อ"};
    const char* vowels[] = {"า", "ิ", "ี", "ุ", "ู", "ั", "ำ", ""};
    LongChat chat;
    while (chat.text.size() < (100u << 10)) chat.text += pieces[rng() % std::size(pieces)];
    const std::vector<std::string> kinds = {"PERSON", "LOCATION", "ORGANIZATION"};
    for (size_t i = 0; i < 1000; ++i) {
        std::string value;
        for (size_t n = 2 + rng() % 3; n > 0; --n)
            value += std::string(letters[rng() % std::size(letters)]) + vowels[rng() % std::size(vowels)];
        if (i % 100 == 0) {
            // Between two pieces, so that no letter is cut.
            const size_t at = chat.text.find("ที่", rng() % (chat.text.size() / 2));
            chat.text.insert(at == std::string::npos ? 0 : at, value);
        }
        if (i < count) chat.known.emplace(value, kinds[i % kinds.size()]);
    }
    return chat;
}

void BM_ScrubThaiWithRememberedValues(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    LongChat chat = thai_chat(count);
    const RememberedValues remembered(std::move(chat.known));
    ScrubTexts in;
    in.texts = {chat.text};
    in.remembered = &remembered;
    for (auto _ : state) {
        auto out = scrub_texts(in, {"global", "country:TH"}, {});
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::to_string(count) + " remembered Thai values");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chat.text.size()));
}
BENCHMARK(BM_ScrubThaiWithRememberedValues)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a turn that adds to the chat's values pays once more, beside writing
// the chat's record: indexing every value again.
void BM_IndexRememberedValues(benchmark::State& state) {
    const LongChat chat = long_chat(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        RememberedValues remembered(chat.known);
        benchmark::DoNotOptimize(remembered);
    }
    state.SetLabel(std::to_string(state.range(0)) + " remembered values");
}
BENCHMARK(BM_IndexRememberedValues)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
