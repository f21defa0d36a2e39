/*
 * Turns a privacy-filter request into a JSON payload, puts that payload's hash into a chain seal
 * and keeps the payload itself as a line in a per-day file. The payload is written once to text
 * for hashing, then handed to an object that the seal calls back while it holds the chain's lock.
 * The first callback stores the line, before the chain is appended to; the second cuts it off
 * again when the chain line or its anchor cannot be written. Reading a day back is separate and
 * takes no part in sealing.
 */
#include "audit/privacy_filter_seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "audit/seal.h"
#include "records/json/record.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/sys.h"
#include "util/utf8.h"
#include "vault/line_text.h"
#include "vault/vault_layout.h"

namespace ormalux::audit {
namespace fs = std::filesystem;

// An unset optional leaves its key out instead of writing null, while a set one is kept even at
// zero, so a count of 0 still appears. The written text is what gets hashed, so any new or renamed
// key changes the payload hash of the same request.
json::Value privacy_filter_payload(const PrivacyFilterSealRequest& r) {
    json::Object p;
    p["inferenceModel"] = r.inference_model;
    p["scrubberModel"] = r.scrubber_model;
    p["routeDestination"] = r.route_destination;
    p["userPiiBypass"] = r.user_pii_bypass;
    // With the guard off, a verdict or confidence that the request still carries is dropped too.
    if (r.injection_guard_model != kInjectionGuardOff) {
        p["injectionGuardModel"] = r.injection_guard_model;
        if (r.injection_verdict) p["injectionVerdict"] = *r.injection_verdict;
        if (r.injection_confidence) {
            double widened = static_cast<double>(*r.injection_confidence);
            // JSON has no NaN or infinity, so such a confidence leaves no key.
            if (std::isfinite(widened)) p["injectionConfidence"] = widened;
        }
    }
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v) p[key] = *v;
    };
    put("interactionId", r.interaction_id);
    put("sessionId", r.session_id);
    put("cleanQueryHash", r.clean_query_hash);
    put("queryHash", r.query_hash);
    put("roundtripMapHash", r.roundtrip_map_hash);
    if (r.pii_count) p["piiCount"] = static_cast<uint64_t>(*r.pii_count);
    if (r.category_counts) p["categoryCounts"] = json::to_value(*r.category_counts);
    if (r.active_layer_manifest) p["activeLayerManifest"] = json::to_value(*r.active_layer_manifest);
    if (r.stages_executed) p["stagesExecuted"] = json::to_value(*r.stages_executed);
    if (r.pii_count_inbound) p["piiCountInbound"] = static_cast<uint64_t>(*r.pii_count_inbound);
    put("personaId", r.persona_id);
    put("externalModelId", r.external_model_id);
    put("externalProviderId", r.external_provider_id);
    if (r.web_search_payload) p["webSearchPayload"] = *r.web_search_payload;
    return p;
}

namespace {

// The metadata line of a seal, appended to its day's file and on disk before
// the chain line it belongs to. Only seals append to that file, and
// each under the chain's lock, so until the seal ends the file's old length
// still marks where the line begins.
class MetadataLine {
public:
    MetadataLine(const fs::path& data_dir, json::Value payload) : data_dir_(data_dir), payload_(std::move(payload)) {}

    // Runs once the line has its final seal hash. An error returned here ends the seal before the
    // chain is touched.
    Status<> store(const AuditLine& line) {
        // The metadata line goes to the day of the chain line it belongs to.
        path_ = vault::hot_file(data_dir_, vault::kAuditMeta,
                                vault::date_key_of_ms(static_cast<int64_t>(line.timestamp_ms)));
        std::error_code ec;
        create_private_directories(path_.parent_path(), ec);
        if (ec) return err("Failed to store audit metadata: " + ec.message());
        auto held = lock_file_for_rewrite(path_);
        ORMA_TRY_WITH(held, "Failed to store audit metadata: ");
        auto fd = sys::open_regular(path_, O_RDWR | O_CREAT | O_APPEND, kPrivateFileMode);
        ORMA_TRY_WITH(fd, "Failed to store audit metadata: ");
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) return err("Failed to store audit metadata: " + sys::errno_text(errno));
        std::string bytes;
        // A last line cut off before its LF is ended first: in a file of 120 bytes, byte 119 is
        // read, and unless it is LF the new entry starts with one, so the two never merge.
        if (st.st_size > 0) {
            auto last = sys::pread_range(fd->get(), st.st_size - 1, st.st_size);
            if (last && *last != "\n") bytes += '\n';
        }
        bytes.append(json::write_compact(AuditMetaEntry{line.seal_hash, payload_})).append("\n");
        Status<> written = sys::write_all(fd->get(), bytes);
        if (written && ::fsync(fd->get()) != 0) written = err(sys::errno_text(errno));
        if (!written) {
            std::string why = "Failed to store audit metadata: " + written.error();
            // Cutting to the old length also removes an LF added to end a torn line.
            if (::ftruncate(fd->get(), st.st_size) != 0)
                why += "; the part written could not be taken back: " + sys::errno_text(errno);
            return err(std::move(why));
        }
        // Set only after the fsync succeeded, so a failed store leaves nothing for take_back() to
        // undo.
        size_before_ = st.st_size;
        return ok_status();
    }

    // A file that grew from 500 to 800 bytes is cut back to 500. A failure here is only printed,
    // because the seal is already returning its own error.
    void take_back() {
        if (size_before_ < 0) return;
        auto held = lock_file_for_rewrite(path_);
        auto fd = sys::open_regular(path_, O_RDWR);
        if (!held || !fd || ::ftruncate(fd->get(), size_before_) != 0 || ::fsync(fd->get()) != 0)
            std::fprintf(stderr, "[audit_meta] metadata of a seal taken back could not be removed: %s\n",
                         path_text(path_).c_str());
    }

private:
    fs::path data_dir_;
    json::Value payload_;
    fs::path path_;
    // Negative means nothing was stored; 0 is a real length, that of a file new or empty before
    // the line.
    off_t size_before_ = -1;
};

}  // namespace

Result<SealReceipt> seal_with_metadata(const fs::path& data_dir, AuditSealRequest request, json::Value payload) {
    // Replaces any payload hash the caller set, and must come before the payload is moved away
    // below.
    request.payload_hash = sha256_hex(json::write_compact(payload));
    MetadataLine meta(data_dir, std::move(payload));
    return seal_audit_event(
        data_dir, request,
        BesideLine{[&](const AuditLine& line) { return meta.store(line); }, [&] { meta.take_back(); }});
}

Result<SealReceipt> privacy_filter_seal_event(const fs::path& data_dir, const PrivacyFilterSealRequest& r) {
    AuditSealRequest seal;
    seal.event_type = r.event_type;
    seal.profile_id = r.profile_id;
    seal.authenticator_hash = r.authenticator_hash;
    // The prefixes keep the two hashes apart even when model and destination have the same name.
    seal.active_model_hash = sha256_hex("inference:" + r.inference_model);
    seal.route_model_hash = sha256_hex("route:" + r.route_destination);
    seal.risk_tier = r.risk_tier;
    seal.approved = r.approved;
    return seal_with_metadata(data_dir, std::move(seal), privacy_filter_payload(r));
}

// A day without a file gives an empty list, but one invalid UTF-8 byte fails the whole day.
Result<std::vector<AuditMetaEntry>> vault_read_meta_for_date(const fs::path& data_dir, std::string_view date) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    ORMA_ASSIGN_OR_RETURN(auto path, vault::readable_file_for_date(data_dir, vault::kAuditMeta, date));
    std::error_code ec;
    std::vector<AuditMetaEntry> entries;
    if (!fs::exists(path, ec)) return entries;
    auto text = read_file(path);
    if (text && !is_valid_utf8(*text)) text = err("stream did not contain valid UTF-8");
    ORMA_TRY_WITH(text, "audit_meta: read " + std::string(date) + ": ");
    vault::for_each_line(*text, [&](std::string_view line) {
        if (vault::trim_white_space(line).empty()) return;
        if (auto e = json::from_text<AuditMetaEntry>(line)) entries.push_back(std::move(*e));
    });
    return entries;
}

}  // namespace ormalux::audit
