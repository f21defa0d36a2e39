// libFuzzer target for the JSON core: any input must be read or refused
// without a crash or undefined behaviour; whatever is read must be written and
// read back to the same thing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json/parse.h"
#include "records/json/record.h"

namespace fuzz {

enum class Word { alpha, beta, gamma };
// Declared in Word's own namespace, where argument-dependent lookup through tag<Word> can find it;
// the json_record and json_union functions below follow the same pattern. The words stand in the
// order of the enumerators.
constexpr auto json_enum(ormalux::json::tag<Word>) { return ormalux::json::words("alpha", "beta", "gamma"); }

struct Inner {
    std::string name;
    std::optional<int64_t> count;
};
constexpr auto json_record(ormalux::json::tag<Inner>) {
    namespace j = ormalux::json;
    return j::record<Inner>("Inner", j::required("name", &Inner::name), j::optional("count", &Inner::count));
}

struct Outer {
    std::string text;
    std::optional<uint16_t> small;
    int32_t number = 0;
    float ratio = 0;
    double exact = 0;
    std::vector<Word> words;
    std::map<std::string, uint64_t> counts;
    std::optional<Inner> inner;
    bool flag = false;
    unsigned __int128 stamp = 0;
    ormalux::json::Value any;
    uint64_t offset = 0;
};
constexpr auto json_record(ormalux::json::tag<Outer>) {
    namespace j = ormalux::json;
    // text is the one key declared required; the other eleven are optional or defaulted. offset
    // names j::Usize explicitly where the others leave the type to the member.
    return j::record<Outer>("Outer", j::required("text", &Outer::text), j::optional("small", &Outer::small),
                            j::defaulted("number", &Outer::number), j::defaulted("ratio", &Outer::ratio),
                            j::defaulted("exact", &Outer::exact), j::defaulted("words", &Outer::words),
                            j::defaulted("counts", &Outer::counts), j::optional("inner", &Outer::inner),
                            j::defaulted("flag", &Outer::flag), j::defaulted("stamp", &Outer::stamp),
                            j::defaulted("any", &Outer::any), j::defaulted<j::Usize>("offset", &Outer::offset));
}

struct Empty {};
constexpr auto json_record(ormalux::json::tag<Empty>) { return ormalux::json::record<Empty>("Empty"); }
using Reply = std::variant<Outer, Inner, Empty>;
constexpr auto json_union(ormalux::json::tag<Reply>) {
    // The tags follow the order of the variant's alternatives: Outer, Inner, Empty.
    return ormalux::json::internally_tagged<Reply>("Reply", "type", "outer", "inner", "empty");
}

// Aborts instead of using assert, so that the check still stands in a build with NDEBUG and
// libFuzzer records the input as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

// An f32 key narrowed to infinity is written as null, which that key does
// not read back; such records are left out of the round trip.
bool writable(const Outer& o) { return std::isfinite(o.ratio); }
// Each alternative of Reply needs an overload of its own: without one, the visit below would
// convert the value back into a Reply and call itself without end.
bool writable(const Inner&) { return true; }
bool writable(const Empty&) { return true; }
bool writable(const Reply& r) {
    return std::visit([](const auto& c) { return writable(c); }, r);
}

template <class T>
void round_trip_record(std::string_view text) {
    namespace j = ormalux::json;
    auto r = j::from_text<T>(text);
    if (!r) {
        check(!r.error().empty());
        return;
    }
    // A ratio such as 1e39, past the largest float of about 3.4e38, has already been read here, so
    // only the writing half is skipped.
    if (!writable(*r)) return;
    std::string compact = j::write_compact(*r);
    auto again = j::from_text<T>(compact);
    // The records have no operator==, so sameness is judged by their compact text, for the
    // indented form too.
    check(again.ok() && j::write_compact(*again) == compact);
    auto indented = j::from_text<T>(j::write_indented(*r));
    check(indented.ok() && j::write_compact(*indented) == compact);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace j = ormalux::json;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = j::parse(text);
    if (v) {
        auto compact = j::parse(j::write_compact(*v));
        fuzz::check(compact.ok() && *compact == *v);
        auto indented = j::parse(j::write_indented(*v));
        fuzz::check(indented.ok() && *indented == *v);
        (void)j::from_value<fuzz::Outer>(*v);
        (void)j::from_value<fuzz::Reply>(*v);
    } else {
        // A refusal has to say where in the text it happened.
        fuzz::check(v.error().find(" at line ") != std::string::npos);
    }
    // Runs for text that parse refused as well: from_text must then give a message or a record
    // that survives the round trip.
    fuzz::round_trip_record<fuzz::Outer>(text);
    fuzz::round_trip_record<fuzz::Reply>(text);
    return 0;
}
