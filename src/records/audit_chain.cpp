#include "records/audit_chain.h"

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "records/json/lexer.h"
#include "records/json/parse.h"
#include "records/json/writer.h"

namespace ormalux {
namespace {

using json::CompactWriter;
using json::Lexer;
using json::Syntax;

template <class W>
void write_line(W& w, const AuditLine& l) {
    w.begin_object();
    w.key("schemaVersion"), w.u64(l.schema_version);
    w.key("eventType"), w.string(l.event_type);
    w.key("timestampMs"), w.u128(l.timestamp_ms);
    w.key("deviceHash"), w.string(l.device_hash);
    w.key("authenticatorHash"), w.string(l.authenticator_hash);
    w.key("activeModelHash"), w.string(l.active_model_hash);
    w.key("routeModelHash"), w.string(l.route_model_hash);
    w.key("timestampHash"), w.string(l.timestamp_hash);
    w.key("payloadHash"), w.string(l.payload_hash);
    w.key("previousHash"), w.string(l.previous_hash);
    w.key("riskTier"), w.string(l.risk_tier);
    w.key("approved"), w.boolean(l.approved);
    w.key("sealHash"), w.string(l.seal_hash);
    w.end_object();
}

template <class W>
void write_meta(W& w, const AuditMetaEntry& e) {
    w.begin_object();
    w.key("sealHash"), w.string(e.seal_hash);
    w.key("payload"), json::write_value(w, e.payload);
    w.end_object();
}

// ---- text reading -----------------------------------------------------------
// A record read straight from text: object form (keys matched exactly, unknown
// keys skipped, a repeated key refused) or positional form, nothing but white
// space after it.

struct TextRecord {
    std::string_view name;
    std::span<const std::string_view> keys;
    // Reads the value of field i at the lexer's position.
    std::function<bool(size_t, Lexer&)> read;
};

std::string expected_struct(const TextRecord& r) {
    return "struct " + std::string(r.name) + " with " + std::to_string(r.keys.size()) + " elements";
}

bool read_record(Lexer& lx, const TextRecord& r) {
    int c = lx.peek();
    std::vector<bool> seen(r.keys.size(), false);
    if (c == '{') {
        if (!lx.open()) return false;
        std::string scratch;
        bool first = true;
        for (;;) {
            c = lx.peek();
            if (c == '}' && first) break;
            if (c != '"') return lx.fail_peek(c == '}' ? Syntax::TrailingComma : c < 0 ? Syntax::EofObject
                                                                                         : Syntax::KeyMustBeString);
            lx.bump();
            std::string_view key;
            if (!lx.string(key, scratch)) return false;
            if (lx.peek() != ':') return lx.fail_peek(Syntax::ExpectedColon);
            lx.bump();
            size_t i = 0;
            while (i < r.keys.size() && r.keys[i] != key) ++i;
            if (i == r.keys.size()) {
                if (!lx.skip_value()) return false;
            } else {
                if (seen[i]) return lx.fail_at("duplicate field `" + std::string(key) + "`", lx.offset());
                seen[i] = true;
                if (!r.read(i, lx)) return false;
            }
            first = false;
            c = lx.peek();
            if (c == ',') {
                lx.bump();
                continue;
            }
            if (c == '}') break;
            return lx.fail_peek(c < 0 ? Syntax::EofObject : Syntax::ExpectedObjectCommaOrEnd);
        }
        lx.bump();
        lx.close();
        for (size_t i = 0; i < r.keys.size(); ++i)
            if (!seen[i]) return lx.fail_at("missing field `" + std::string(r.keys[i]) + "`", lx.offset());
    } else if (c == '[') {
        if (!lx.open()) return false;
        for (size_t i = 0; i < r.keys.size(); ++i) {
            c = lx.peek();
            if (c == ']') return lx.fail_at("invalid length " + std::to_string(i) + ", expected " + expected_struct(r),
                                            lx.peek_index());
            if (!r.read(i, lx)) return false;
            c = lx.peek();
            if (c == ',' && i + 1 < r.keys.size()) {
                lx.bump();
                continue;
            }
            if (c == ']' || c == ',') continue;
            return lx.fail_peek(c < 0 ? Syntax::EofList : Syntax::ExpectedListCommaOrEnd);
        }
        c = lx.peek();
        if (c == ',') return lx.fail_peek(Syntax::TrailingCharacters);
        if (c != ']') return lx.fail_peek(c < 0 ? Syntax::EofList : Syntax::ExpectedListCommaOrEnd);
        lx.bump();
        lx.close();
    } else {
        return lx.fail_at("invalid type: value, expected struct " + std::string(r.name), lx.peek_index());
    }
    if (lx.peek() >= 0) return lx.fail_peek(Syntax::TrailingCharacters);
    return true;
}

bool read_string(Lexer& lx, std::string& out) {
    if (lx.peek() != '"') return lx.fail_at("invalid type: value, expected a string", lx.peek_index());
    lx.bump();
    std::string scratch;
    std::string_view s;
    if (!lx.string(s, scratch)) return false;
    out.assign(s);
    return true;
}

bool read_bool(Lexer& lx, bool& out) {
    int c = lx.peek();
    lx.bump();
    if (c == 't') return out = true, lx.ident("rue");
    if (c == 'f') return out = false, lx.ident("alse");
    return lx.fail_at("invalid type: value, expected a boolean", lx.offset());
}

bool read_u8(Lexer& lx, uint8_t& out) {
    int c = lx.peek();
    if (c != '-' && (c < '0' || c > '9')) return lx.fail_at("invalid type: value, expected u8", lx.peek_index());
    json::Number n;
    if (!lx.number(n)) return false;
    if (n.kind == json::Number::Kind::F64) return lx.fail_at("invalid type: floating point, expected u8", lx.offset());
    if (n.kind == json::Number::Kind::I64 || n.u > 255)
        return lx.fail_at("invalid value: integer, expected u8", lx.offset());
    out = static_cast<uint8_t>(n.u);
    return true;
}

// timestampMs: the run of decimal digits, as an unsigned 128-bit integer.
bool read_u128(Lexer& lx, u128& out) {
    int c = lx.peek();
    if (c < 0) return lx.fail_peek(Syntax::EofValue);
    if (c == '-') return lx.fail_peek(Syntax::NumberOutOfRange);
    if (c < '0' || c > '9') return lx.fail_peek(Syntax::InvalidNumber);
    std::string_view text = lx.text();
    size_t p = lx.offset();
    u128 v = 0;
    const u128 max = ~static_cast<u128>(0);
    if (text[p] == '0' && p + 1 < text.size() && text[p + 1] >= '0' && text[p + 1] <= '9') {
        lx.bump();
        return lx.fail_peek(Syntax::InvalidNumber);
    }
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        unsigned d = static_cast<unsigned>(text[p] - '0');
        if (v > (max - d) / 10) return lx.fail_peek(Syntax::NumberOutOfRange);
        v = v * 10 + d;
        lx.bump();
        ++p;
    }
    out = v;
    return true;
}

constexpr std::array<std::string_view, 13> kLineKeys = {
    "schemaVersion", "eventType",      "timestampMs",   "deviceHash",  "authenticatorHash",
    "activeModelHash", "routeModelHash", "timestampHash", "payloadHash", "previousHash",
    "riskTier",        "approved",       "sealHash"};
constexpr std::array<std::string_view, 2> kChronoKeys = {"schema_version", "last_seen_date"};
constexpr std::array<std::string_view, 2> kMetaKeys = {"sealHash", "payload"};

template <class T>
Result<T> finish(Lexer& lx, bool ok, T&& value) {
    if (!ok) return err(lx.error_text());
    return std::move(value);
}

}  // namespace

std::string audit_line_to_json(const AuditLine& line) {
    CompactWriter w;
    w.out().reserve(720);
    write_line(w, line);
    return w.take();
}

std::string seal_receipt_to_json(const SealReceipt& r) {
    CompactWriter w;
    w.begin_object();
    w.key("eventType"), w.string(r.event_type);
    w.key("timestampMs"), w.u128(r.timestamp_ms);
    w.key("deviceHash"), w.string(r.device_hash);
    w.key("authenticatorHash"), w.string(r.authenticator_hash);
    w.key("activeModelHash"), w.string(r.active_model_hash);
    w.key("routeModelHash"), w.string(r.route_model_hash);
    w.key("timestampHash"), w.string(r.timestamp_hash);
    w.key("payloadHash"), w.string(r.payload_hash);
    w.key("previousHash"), w.string(r.previous_hash);
    w.key("sealHash"), w.string(r.seal_hash);
    w.key("chainPosition"), w.u64(r.chain_position);
    w.key("bytesWritten"), w.u64(r.bytes_written);
    w.end_object();
    return w.take();
}

std::string audit_meta_entry_to_json(const AuditMetaEntry& entry) {
    CompactWriter w;
    write_meta(w, entry);
    return w.take();
}

std::string chrono_state_to_json(const ChronoState& s) {
    json::IndentedWriter w;
    w.begin_object();
    w.key("schema_version"), w.u64(s.schema_version);
    w.key("last_seen_date"), w.string(s.last_seen_date);
    w.end_object();
    return w.take();
}

Result<AuditLine> audit_line_from_text(std::string_view text) {
    AuditLine l;
    std::string* texts[13] = {nullptr,
                              &l.event_type,
                              nullptr,
                              &l.device_hash,
                              &l.authenticator_hash,
                              &l.active_model_hash,
                              &l.route_model_hash,
                              &l.timestamp_hash,
                              &l.payload_hash,
                              &l.previous_hash,
                              &l.risk_tier,
                              nullptr,
                              &l.seal_hash};
    TextRecord rec{"AuditLine", kLineKeys, [&](size_t i, Lexer& lx) {
                       if (i == 0) return read_u8(lx, l.schema_version);
                       if (i == 2) return read_u128(lx, l.timestamp_ms);
                       if (i == 11) return read_bool(lx, l.approved);
                       return read_string(lx, *texts[i]);
                   }};
    Lexer lx(text);
    bool ok = read_record(lx, rec);
    return finish(lx, ok, std::move(l));
}

Result<ChronoState> chrono_state_from_text(std::string_view text) {
    ChronoState s;
    TextRecord rec{"ChronoState", kChronoKeys, [&](size_t i, Lexer& lx) {
                       return i == 0 ? read_u8(lx, s.schema_version) : read_string(lx, s.last_seen_date);
                   }};
    Lexer lx(text);
    bool ok = read_record(lx, rec);
    return finish(lx, ok, std::move(s));
}

Result<AuditMetaEntry> audit_meta_entry_from_text(std::string_view text) {
    AuditMetaEntry e;
    TextRecord rec{"AuditMetaEntry", kMetaKeys, [&](size_t i, Lexer& lx) {
                       if (i == 0) return read_string(lx, e.seal_hash);
                       lx.peek();
                       size_t start = lx.offset();
                       if (!lx.skip_value()) return false;
                       auto v = json::parse(lx.text().substr(start, lx.offset() - start));
                       if (!v) return lx.fail_at(v.error(), lx.offset());
                       e.payload = std::move(*v);
                       return true;
                   }};
    Lexer lx(text);
    bool ok = read_record(lx, rec);
    return finish(lx, ok, std::move(e));
}

std::string audit_lines_answer_json(const std::vector<AuditLine>& lines) {
    CompactWriter w;
    w.begin_array();
    for (const auto& l : lines) {
        w.item();
        write_line(w, l);
    }
    w.end_array();
    return w.take();
}

std::string audit_meta_entries_answer_json(const std::vector<AuditMetaEntry>& entries) {
    CompactWriter w;
    w.begin_array();
    for (const auto& e : entries) {
        w.item();
        write_meta(w, e);
    }
    w.end_array();
    return w.take();
}

std::string json_string_list(const std::vector<std::string>& texts) {
    CompactWriter w;
    w.begin_array();
    for (const auto& t : texts) {
        w.item();
        w.string(t);
    }
    w.end_array();
    return w.take();
}

}  // namespace ormalux
