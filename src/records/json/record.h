#pragma once
// Records and their exact JSON forms, declared once per record.
// This is the header callers include; the machinery sits in its parts:
// scalar_codecs.h (the Codec hook and scalars), container_codecs.h
// (optional, vector, map), enum_codec.h, record_fields.h (field tables) and
// tagged_union.h.
//
// ---------------------------------------------------------------------------
// Worked example
//
//   #include "records/json/record.h"
//   namespace ormalux::records {
//
//   enum class Role { system, user, assistant };  // values 0.. in word order
//   constexpr auto json_enum(json::tag<Role>) { return json::words("system", "user", "assistant"); }
//
//   struct Options {
//       std::optional<float> temperature;
//       std::optional<uint32_t> numPredict;
//   };
//   constexpr auto json_record(json::tag<Options>) {
//       return json::record<Options>("Options",
//           json::optional("temperature", &Options::temperature),
//           json::optional("numPredict", &Options::numPredict));
//   }
//
//   struct Request {
//       std::string model;                      // required
//       std::optional<std::string> baseUrl;     // optional: missing or null -> none
//       Role role{};                            // enumeration
//       std::vector<std::string> layers;        // defaulted: missing -> ["global"]
//       bool stream = false;                    // defaulted: missing -> false
//       std::optional<Options> options;         // nested record, optional
//       uint64_t size = 0;                      // plain integer keys read by width
//   };
//   constexpr auto json_record(json::tag<Request>) {
//       return json::record<Request>("Request",
//           json::required("model", &Request::model),
//           json::optional("baseUrl", &Request::baseUrl),
//           json::required("role", &Request::role),
//           json::defaulted("layers", &Request::layers, [] { return std::vector<std::string>{"global"}; }),
//           json::defaulted("stream", &Request::stream),   // default: value-initialised
//           json::optional("options", &Request::options),
//           json::required("size", &Request::size));
//   }
//   }  // namespace ormalux::records
//
//   // Reading: from a command argument (a JSON value) or from JSON text.
//   Result<Request> a = json::from_value<Request>(args_value);  // "missing field `model`"
//   Result<Request> b = json::from_text<Request>(file_text);    // "... at line 3 column 9"
//   // Writing, keys in declared order, every key (none as null):
//   std::string line = json::write_compact(*a);   // {"model":"m","baseUrl":null,...}
//   std::string file = json::write_indented(*a);  // two spaces per level, no final LF
//   json::Value v = json::to_value(*a);           // keys byte-sorted once written
//
// The hooks json_record / json_enum / json_union are found by argument-
// dependent lookup, so declare them beside the type, in its namespace.
//
// Field kinds, which also fix the positional (array) form:
//   required(key, &T::m)          missing -> "missing field `key`"; array
//                                 element needed
//   optional(key, &T::m)          m is std::optional; missing or null -> none;
//                                 array element needed (null = none)
//   defaulted(key, &T::m[, fn])   missing -> fn() (or T::m's value-initialised
//                                 form); null only if m is std::optional;
//                                 a missing array element takes the default
//   .omit_none()                  on an optional key: the writers leave the
//                                 key out when it holds none
//   required<json::Usize>(...)    another codec for the key ("usize" words)
// Value types: bool, std::string, uint8_t/16/32/64, int32_t/int64_t, float
// (f32), double (f64), unsigned __int128 (digit run in text), json::Value (any
// JSON value), std::optional<X>, std::vector<X>, std::map<std::string, X>,
// records, enumerations, internally tagged unions.
//
// Internally tagged union: a std::variant of records, one per case, in word
// order; a case without keys is a record with no fields.
//   using Check = std::variant<Match, NotLoaded>;
//   constexpr auto json_union(json::tag<Check>) {
//       return json::internally_tagged<Check>("LoadedModelCheck", "kind", "match", "not_loaded");
//   }
// Written as {"kind":"match", <Match's keys>}; read (where a record has a
// reader) from the object taken in whole, tag anywhere, or from an array
// whose first element is the word. An adjacently tagged union whose cases all
// carry one kind of content is a record of an enumeration and that content.
//
// A key needing a reader or writer of its own gets a codec: a struct with
//   template <class S> static bool read(S& src, M& out);   // see sources.h
//   template <class W> static void write(W& w, const M& v); // see writer.h
// passed as required<MyCodec>(...), or specialise json::Codec<M>.
// ---------------------------------------------------------------------------
#include <string>
#include <string_view>
#include <utility>

#include "records/json/container_codecs.h"
#include "records/json/enum_codec.h"
#include "records/json/record_fields.h"
#include "records/json/scalar_codecs.h"
#include "records/json/sources.h"
#include "records/json/tagged_union.h"
#include "records/json/value_writer.h"
#include "records/json/writer.h"
#include "util/result.h"

namespace ormalux::json {

// Reads a record (or any codec type) from a JSON value; errors carry no
// position.
template <class T>
Result<T> from_value(const Value& v) {
    std::string error;
    TreeSource<Value> src(v, error);
    T out{};
    if (!Codec<T>::read(src, out)) return err(std::move(error));
    return out;
}

// Reads one document of JSON text; errors read "<message> at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
    Lexer lx(text);
    TextSource src(lx);
    T out{};
    if (!Codec<T>::read(src, out) || (lx.peek() != -1 && !lx.fail_peek(Syntax::TrailingCharacters)))
        return err(lx.error_text());
    return out;
}

template <class T>
void append_compact(std::string& out, const T& v) {
    CompactWriter w(std::move(out));
    Codec<T>::write(w, v);
    out = w.take();
}

template <class T>
std::string write_compact(const T& v) {
    CompactWriter w;
    Codec<T>::write(w, v);
    return w.take();
}

template <class T>
std::string write_indented(const T& v) {
    IndentedWriter w;
    Codec<T>::write(w, v);
    return w.take();
}

// The record as a JSON value (its keys then sort by bytes).
template <class T>
Value to_value(const T& v) {
    ValueWriter w;
    Codec<T>::write(w, v);
    return w.take();
}

}  // namespace ormalux::json
