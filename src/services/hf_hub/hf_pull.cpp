/*
 * Runs one model download from the first check to the closing audit record. hf_pull_model
 * validates the request, claims the model id and seals the start, then run_download asks the hub
 * for the commit and file list, filters it and fetches the files one after another. One stop
 * source ties this together: the registry and the local-work entry hold it, and its token goes to
 * the repository query and each file transfer. Hub failures are mapped to this module's error
 * codes, and the outcome decides which closing record is sealed.
 */
#include "services/hf_hub/hf_pull.h"

#include <stop_token>

#include "records/json/writer.h"
#include "services/hf_hub/cache.h"
#include "services/model_store/model_ids.h"
#include "util/text.h"

namespace ormalux::services::hf_hub {
namespace {

using model_store::now_unix_ms;
using model_store::seal_ai_runtime_audit_event;

Err<HfPullError> fail(HfPullErrorCode code, std::string msg) { return Err{HfPullError{code, std::move(msg)}}; }

void emit_progress(AppHandle& app, const HfPullProgress& p) {
    try {
        app.emit_json(kHfPullProgressEvent, json::write_compact(p));
    } catch (...) {
        // A lost event never stops the download.
    }
}

Status<HfPullError> run_download(AppHandle& app, const Endpoints& endpoints, const records::HfPullModelRequest& request,
                                 std::stop_token stop) {
    auto client = HubClient::from_environment(
        endpoints, request.hf_token.empty() ? std::nullopt : std::optional<std::string>(request.hf_token));
    if (!client) return fail(HfPullErrorCode::network, "api build: " + client.error());
    auto info = client->repo_info(request.hf_repo_id, stop);
    if (!info) return Err{classify_hf_pull_error(info.error())};

    // This needs a pass of its own: a .safetensors file may be listed after the pytorch_model
    // files that its presence excludes.
    bool has_safetensors = false;
    for (const auto& f : info->files)
        if (lower_case_unicode(f).ends_with(".safetensors")) has_safetensors = true;
    std::vector<std::string> wanted;
    for (const auto& f : info->files)
        if (hf_file_wanted(f, has_safetensors)) wanted.push_back(f);
    const auto count = static_cast<uint32_t>(wanted.size());
    // The opening event has index 0 and no file name, and is sent even when nothing is wanted. In
    // that case the pull succeeds without creating a snapshot.
    emit_progress(app, HfPullProgress{request.model_id, 0, count, "", std::nullopt, 0, 0});
    if (wanted.empty()) return Unit{};

    // Tied to the commit the hub just reported, so the files belong together even if main moves
    // during the pull. On an early return the writer's destructor removes a staged snapshot, while
    // finished blobs stay in the cache.
    SnapshotWriter snapshot(*client, request.hf_repo_id, info->sha);
    for (uint32_t i = 0; i < count; ++i) {
        if (stop.stop_requested()) return Err{HfPullError{HfPullErrorCode::cancelled, {}}};
        // The index counts from 1 here, which sets the first file apart from the opening event.
        HfPullProgress p{request.model_id, i + 1, count, wanted[i], std::nullopt, 0, 0};
        auto send = [&] {
            p.percent = hf_pull_percent(p.bytes_done, p.bytes_total);
            emit_progress(app, p);
        };
        // The callbacks share p by reference and are used only during the download call below,
        // within this iteration.
        FileReporter reporter{.start =
                                  [&](uint64_t size, const std::string& path) {
                                      p.bytes_total = size;
                                      p.bytes_done = 0;
                                      p.file_name = path;
                                      send();
                                  },
                              .progress =
                                  [&](uint64_t n) {
                                      // n is the size of one piece, not a running total, so it is
                                      // added up here.
                                      p.bytes_done += n;
                                      send();
                                  },
                              .finish =
                                  [&] {
                                      // A blob found in the cache reports a start but no progress;
                                      // this takes it from 0 straight to its full size.
                                      p.bytes_done = p.bytes_total;
                                      send();
                                  }};
        auto got = snapshot.download(wanted[i], reporter, stop);
        if (!got) return Err{classify_hf_pull_error(got.error())};
    }
    // Comes after the last file because it makes a staged snapshot visible and points refs/main at
    // it; an incomplete set never gets that far.
    if (auto done = snapshot.commit(); !done) return Err{classify_hf_pull_error(done.error())};
    return Unit{};
}

}  // namespace

HfPullError classify_hf_pull_error(const HubFailure& f) {
    using K = HubFailure::Kind;
    // There is no default label, so a compiler can warn when a new kind is not handled. The kinds
    // that break share the final return.
    switch (f.kind) {
        case K::Cancelled:
            return {HfPullErrorCode::cancelled, {}};
        case K::Http:
            if (f.status == 401) return {HfPullErrorCode::hf_auth_failed, f.text};
            if (f.status == 403) return {HfPullErrorCode::hf_gated_not_accepted, f.text};
            if (f.status == 404) return {HfPullErrorCode::hf_repo_not_found, f.text};
            return {HfPullErrorCode::network, f.text};
        case K::Disk:
            return {HfPullErrorCode::disk_full, f.text};
        case K::FileSystem:
            return {HfPullErrorCode::unknown, f.text};
        case K::Transport:
        case K::BadAnswer:
        case K::Checksum:
            break;
    }
    return {HfPullErrorCode::network, f.text};
}

bool hf_file_wanted(std::string_view path, bool repo_has_safetensors) {
    std::string l = lower_case_unicode(path);
    // The tests see the whole path, so the equality and prefix tests match at the root only:
    // "merges.txt" is skipped, "sub/merges.txt" is fetched.
    if (l == ".gitattributes" || l.ends_with(".md") || l.starts_with("license") || l == "merges.txt") return false;
    if (repo_has_safetensors && l.find("pytorch_model") != std::string::npos) return false;
    return true;
}

std::optional<uint32_t> hf_pull_percent(uint64_t done, uint64_t total) {
    if (total == 0) return std::nullopt;
    // In 64 bits, done * 100 would overflow above roughly 1.8e17 bytes. The division rounds down,
    // so 999 of 1000 gives 99, and a count beyond the total is held at 100.
    unsigned __int128 p = static_cast<unsigned __int128>(done) * 100 / total;
    return static_cast<uint32_t>(p > 100 ? 100 : p);
}

Status<HfPullError> hf_pull_model(AppHandle& app, DownloadRegistries registries, const Endpoints& endpoints,
                                  const records::HfPullModelRequest& request) {
    if (!model_store::validate_model_id(request.model_id))
        return fail(HfPullErrorCode::unknown, "invalid model_id: " + request.model_id);
    if (!is_valid_repo_id(request.hf_repo_id))
        return fail(HfPullErrorCode::unknown, "invalid hf_repo_id: " + request.hf_repo_id);
    std::stop_source stop;
    // Checks and claims the id in one step, so of two simultaneous pulls of a model only one
    // passes.
    if (!registries.downloads.add(request.model_id, stop))
        return fail(HfPullErrorCode::unknown, "hf pull already in progress for this model");

    json::Object started;
    started["displayName"] = json::Value(request.display_name);
    started["estimatedSizeBytes"] = json::Value(request.estimated_size_bytes);
    started["hfRepoId"] = json::Value(request.hf_repo_id);
    // Records only whether a token was given, never the token itself.
    started["hfTokenProvided"] = json::Value(!request.hf_token.empty());
    started["licenseAccepted"] = json::Value(request.license_accepted);
    started["licenseFamily"] = json::Value(request.license_family);
    started["modelId"] = json::Value(request.model_id);
    started["timestampMs"] = json::Value(now_unix_ms());
    seal_ai_runtime_audit_event(app, "model_hf_pull_started", started, "medium", true);

    // The shutdown cancels the download as the user's cancel does.
    RunningCalls::Entry working(registries.local_work, stop);
    Status<HfPullError> result = run_download(app, endpoints, request, stop.get_token());
    // A stop can surface as some other failure, so the stop source decides, not the error. A
    // download that succeeded before the stop took hold remains a success.
    if (!result && stop.stop_requested()) result = Err{HfPullError{HfPullErrorCode::cancelled, {}}};
    // After a cancel the entry is already gone or belongs to a newer pull, and this does nothing.
    // The id is free again before the closing record is sealed.
    registries.downloads.remove_own(request.model_id, stop);

    json::Object closing;
    closing["modelId"] = json::Value(request.model_id);
    closing["timestampMs"] = json::Value(now_unix_ms());
    // Each of the three outcomes seals one closing record, whereas the refusals returned above
    // seal none. A cancelled pull records just the id and the time.
    if (result) {
        closing["displayName"] = json::Value(request.display_name);
        closing["hfRepoId"] = json::Value(request.hf_repo_id);
        seal_ai_runtime_audit_event(app, "model_hf_pull_completed", closing, "medium", true);
    } else if (result.error().code == HfPullErrorCode::cancelled) {
        seal_ai_runtime_audit_event(app, "model_hf_pull_cancelled", closing, "low", false);
    } else {
        closing["displayName"] = json::Value(request.display_name);
        // Holds the whole error as JSON text, its message included, not just the code.
        closing["errorVariant"] = json::Value(json::write_compact(result.error()));
        seal_ai_runtime_audit_event(app, "model_hf_pull_failed", closing, "medium", false);
    }
    return result;
}

// Requests the stop without waiting for the pull to wind down; hf_pull_model seals the closing
// record itself.
void hf_pull_cancel(DownloadRegistry& downloads, std::string_view model_id) { downloads.cancel(std::string(model_id)); }

}  // namespace ormalux::services::hf_hub
