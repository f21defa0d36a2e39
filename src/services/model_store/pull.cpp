/*
 * Downloads one model through the local runtime and reports how it went. pull_model checks the
 * request, claims the model id in the registry and hands over to run_registered_pull, which posts
 * the request and feeds the streamed answer to a PullStream. That object cuts the bytes into
 * lines, turns them into progress events and audit records, and decides the outcome. Failures are
 * sorted into PullError codes, by HTTP status where there is one and by words in the text
 * otherwise. The id must be claimed before the request starts, since the claim yields the stop
 * token through which a cancel arrives.
 */
#include "services/model_store/pull.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <stop_token>

#include "records/json/writer.h"
#include "services/ai_runtime/api_paths.h"
#include "services/ai_runtime/runtime_check.h"
#include "services/model_store/model_ids.h"
#include "util/http.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::model_store {
namespace {

// Must stay in rising order: next_milestone keeps the last match it meets, and that is the largest
// only in a sorted list.
constexpr std::array<int, 5> kMilestones = {5, 25, 50, 75, 95};
// The part of a refusal's body that is kept for its message.
constexpr size_t kMaxErrorBodyBytes = 64 * 1024;

PullError pull_error(PullErrorCode code, std::string msg) { return PullError{code, std::move(msg)}; }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::string status_message(uint16_t status, std::string_view body) {
    return "ollama status " + std::to_string(status) + ": " + std::string(body);
}

void emit_progress(AppHandle& app, const PullProgress& progress) {
    try {
        app.emit_json(kPullProgressEvent, json::write_compact(progress));
    } catch (...) {
        // A lost event never stops the pull.
    }
}

// A count of 0 is left out of the event instead of being shown as a real figure.
std::optional<uint64_t> nonzero(uint64_t v) { return v ? std::optional<uint64_t>(v) : std::nullopt; }

// What the pull remembers across lines, and how it handles each one.
class PullStream {
public:
    // The request is held by reference and must outlive this object. start_ms serves only for the
    // duration in the completed record.
    PullStream(AppHandle& app, const records::PullModelRequest& request, uint64_t start_ms)
        : app_(app), request_(request), start_ms_(start_ms) {}

    // Appends a received piece and handles every complete line; the outcome
    // once a line has ended the pull.
    std::optional<Status<PullError>> feed(std::string_view piece) {
        // Pieces need not match lines: one may hold several lines or a fraction of one. After
        // `{"sta`, a piece `tus":"x"}` plus a line feed plus `{` completes the first line and
        // leaves `{` in the buffer for the next call.
        while (!piece.empty()) {
            size_t lf = piece.find('\n');
            std::string_view part = piece.substr(0, lf);
            // Tested before the append, so the buffer never exceeds the limit. A line of exactly
            // 1048576 bytes is still taken and one byte more ends the pull; a carriage return
            // counts too.
            if (buffer_.size() + part.size() > kMaxPullLineBytes)
                return Err{pull_error(PullErrorCode::ollama_dropped,
                                      "stream line longer than " + std::to_string(kMaxPullLineBytes) + " bytes")};
            buffer_.append(part);
            if (lf == std::string_view::npos) break;
            piece.remove_prefix(lf + 1);
            std::string line = std::move(buffer_);
            // A moved-from string has no promised content, so it is emptied before the next line
            // is gathered.
            buffer_.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Whatever follows the deciding line in this piece is dropped.
            if (auto end = handle_line(line)) return end;
        }
        return std::nullopt;
    }

    // The body has ended without a deciding line. A last line that lacks only
    // its line feed is still handled: a finished pull is not a dropped one.
    Status<PullError> finish() {
        std::string line = std::move(buffer_);
        buffer_.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty buffer passes through here as an empty line, which decides nothing, and so ends
        // as dropped below.
        if (auto end = handle_line(line)) return *end;
        return Err{pull_error(PullErrorCode::ollama_dropped, "stream ended before success")};
    }

    // Writes the record and the closing event from the last known counts, then answers with the
    // cancelled error. It does not stop the transfer itself; the caller has done that by now.
    Status<PullError> cancelled() {
        json::Object payload;
        payload["bytesCompletedBeforeCancel"] = json::Value(completed_);
        payload["displayName"] = json::Value(request_.display_name);
        payload["modelId"] = json::Value(request_.model_id);
        payload["timestampMs"] = json::Value(now_unix_ms());
        seal_ai_runtime_audit_event(app_, "model_pull_cancelled", payload, "medium", true);
        // Here the completed count goes out even when it is 0, unlike in the progress events of
        // handle_line.
        emit_progress(app_, PullProgress{request_.model_id, "cancelling", pull_percent(completed_, total_), completed_,
                                         nonzero(total_), "cancelling"});
        return Err{PullError{PullErrorCode::cancelled, {}}};
    }

private:
    std::optional<Status<PullError>> handle_line(const std::string& line) {
        if (line.empty()) return std::nullopt;
        auto parsed = json::from_text<OllamaPullLine>(line);
        if (!parsed) return std::nullopt;  // unreadable lines are skipped
        const OllamaPullLine& l = parsed.value();
        // An error outweighs whatever else the line holds: no progress event is sent and the
        // remembered counts stay as they were.
        if (l.error) return Status<PullError>(Err{classify_pull_stream_error(*l.error)});

        std::string raw = l.status.value_or("");
        std::string status = normalize_pull_status(raw);
        // Fields a line lacks keep their earlier value, so a line with a status alone still
        // carries the last percentage. A total of 0 is ignored, while a completed count of 0 is
        // taken, so the percentage can fall back when the runtime starts counting anew.
        if (l.total && *l.total > 0) total_ = *l.total;
        if (l.completed) completed_ = *l.completed;
        if (l.digest && !l.digest->empty()) digest_ = *l.digest;

        std::optional<uint32_t> percent = pull_percent(completed_, total_);
        PullProgress progress{request_.model_id, status, percent, nonzero(completed_), nonzero(total_), raw};
        // A runtime that repeats a line would flood the page with copies of
        // what it already shows; only a change is forwarded. The last event
        // is never lost: an unchanged one equals the one the page has, and
        // the closing success differs from every event before it.
        if (progress != last_sent_) {
            emit_progress(app_, progress);
            last_sent_ = std::move(progress);
        }
        if (percent) {
            // Records only move upwards. A jump from 3 to 60 percent writes one record, for 50,
            // and skips 5 and 25; a later fall to 10 percent writes nothing, because 5 is not
            // above the 50 already recorded.
            if (auto m = next_milestone(last_milestone_, *percent)) {
                json::Object payload;
                payload["bytesCompleted"] = json::Value(completed_);
                payload["modelId"] = json::Value(request_.model_id);
                payload["percentComplete"] = json::Value(static_cast<uint64_t>(*m));
                payload["timestampMs"] = json::Value(now_unix_ms());
                seal_ai_runtime_audit_event(app_, "model_pull_progress", payload, "low", true);
                last_milestone_ = *m;
            }
        }
        if (status == "success") {
            // One clock reading serves both the duration and the timestamp, so the two agree.
            uint64_t now = now_unix_ms();
            json::Object payload;
            payload["displayName"] = json::Value(request_.display_name);
            // The values are unsigned: if the clock was set back during the pull, the difference
            // would wrap to a huge number, so 0 is written instead.
            payload["durationMs"] = json::Value(now > start_ms_ ? now - start_ms_ : 0);
            // If no bytes were ever counted, the announced total stands in.
            payload["finalSizeBytes"] = json::Value(completed_ > 0 ? completed_ : total_);
            payload["manifestDigest"] = json::Value(digest_);
            payload["modelId"] = json::Value(request_.model_id);
            payload["registryTag"] = json::Value(request_.registry_tag);
            payload["timestampMs"] = json::Value(now);
            seal_ai_runtime_audit_event(app_, "model_pull_completed", payload, "medium", true);
            return Status<PullError>(Unit{});
        }
        return std::nullopt;
    }

    AppHandle& app_;
    const records::PullModelRequest& request_;
    const uint64_t start_ms_;
    std::string buffer_;
    uint64_t completed_ = 0;
    uint64_t total_ = 0;
    std::string digest_;
    // Below every milestone, so the first one reached is recorded.
    int last_milestone_ = -1;
    // Empty until the first event, so the first readable status line is always forwarded.
    std::optional<PullProgress> last_sent_;
};

// Asks for a streamed answer, which is what PullStream expects: one JSON object to a line.
std::string pull_body(const std::string& tag) {
    json::Object body;
    body["name"] = json::Value(tag);
    body["stream"] = json::Value(true);
    return json::write_compact(json::Value(std::move(body)));
}

// Steps after registration: the started record, the request, the stream.
Status<PullError> run_registered_pull(AppHandle& app, const Endpoints& endpoints,
                                      const records::PullModelRequest& request, std::stop_token cancel) {
    json::Object started;
    started["displayName"] = json::Value(request.display_name);
    started["estimatedSizeBytes"] = json::Value(request.estimated_size_bytes);
    started["licenseAccepted"] = json::Value(request.license_accepted);
    started["licenseFamily"] = json::Value(request.license_family);
    started["modelId"] = json::Value(request.model_id);
    started["registryTag"] = json::Value(request.registry_tag);
    started["storagePath"] = json::Value(request.storage_path);
    started["timestampMs"] = json::Value(now_unix_ms());
    seal_ai_runtime_audit_event(app, "model_pull_started", started, "medium", true);

    http::Request req{.method = "POST",
                      .url = endpoints.runtime + ai_runtime::kPullPath,
                      .headers = {{"Content-Type", "application/json"}},
                      .body = pull_body(request.registry_tag)};
    // The request gets the same token that on_body looks at, so a cancel can also end a wait in
    // which no piece arrives.
    req.cancel = cancel;

    int status = 0;
    std::string refusal_body;
    // Filled only by a 2xx head. Whether it holds a value is later the test that tells a running
    // pull from a refusal or from no answer at all.
    std::optional<PullStream> stream;
    std::optional<Status<PullError>> decided;
    bool cancel_seen = false;

    auto outcome = http::send(req, {.on_head =
                                        [&](const http::ResponseHead& head) {
                                            status = head.status;
                                            if (status >= 200 && status <= 299)
                                                stream.emplace(app, request, now_unix_ms());
                                            return true;
                                        },
                                    .on_body =
                                        [&](std::string_view piece) {
                                            if (!stream) {
                                                // With 60 KiB held there is room for 4 KiB more. The
                                                // min keeps the subtraction from going below zero,
                                                // which would wrap.
                                                size_t room = kMaxErrorBodyBytes -
                                                              std::min(kMaxErrorBodyBytes, refusal_body.size());
                                                refusal_body.append(piece.substr(0, room));
                                                // Once the limit is reached, the rest of the refusal
                                                // is not read.
                                                return refusal_body.size() < kMaxErrorBodyBytes;
                                            }
                                            decided = stream->feed(piece);
                                            if (decided) return false;
                                            // A received piece is always worked through before the
                                            // cancel flag is looked at again.
                                            if (cancel.stop_requested()) {
                                                cancel_seen = true;
                                                return false;
                                            }
                                            return true;
                                        }});

    // The stream's own decision comes first, whatever the transfer reports: stopping it from
    // on_body must not turn a success into an error, and a success that was handled before the
    // cancel was noticed stays a success.
    if (decided) return *decided;
    if (stream) {
        // Asked before the transfer error is looked at. A cancel between two pieces breaks the
        // transfer without on_body seeing it, and would otherwise be reported as a dropped
        // connection.
        if (cancel_seen || cancel.stop_requested()) return stream->cancelled();
        if (!outcome) return Err{pull_error(PullErrorCode::ollama_dropped, outcome.error().message)};
        return stream->finish();
    }
    // No head arrived, so there is no status to judge and the kind of transport error decides. An
    // error after a non-2xx head falls through and is classified as a refusal.
    if (!outcome && !outcome.error().got_response) {
        const http::Error& e = outcome.error();
        if (e.kind == http::ErrorKind::Cancelled) {
            // Cancelled before the runtime answered: nothing was received.
            PullStream nothing(app, request, now_unix_ms());
            return nothing.cancelled();
        }
        if (e.kind == http::ErrorKind::InvalidRequest)
            return Err{pull_error(PullErrorCode::unknown, "http client init failed: " + e.message)};
        return Err{pull_error(http::is_unreachable(e.kind) ? PullErrorCode::ollama_unreachable : PullErrorCode::network,
                              e.message)};
    }
    // A refusal: a body that breaks off counts as what arrived of it.
    return Err{classify_pull_http_error(static_cast<uint16_t>(status), utf8_lossy(refusal_body))};
}

}  // namespace

std::string normalize_pull_status(std::string_view raw) {
    std::string s = lower_case_ascii(raw);
    // compare cuts its range to the length of s, so a text shorter than the prefix simply does not
    // match.
    auto starts = [&](std::string_view p) { return s.compare(0, p.size(), p) == 0; };
    // Must come before the plain "pulling" test, which would match it too and report
    // "downloading".
    if (starts("pulling manifest")) return "manifest";
    if (starts("downloading") || starts("pulling")) return "downloading";
    if (starts("verifying")) return "verifying";
    if (starts("writing")) return "writing";
    return s;  // "success" included
}

// The status is decisive for 404 and 429; for others the body is searched, and the first match
// wins. Status 500 with "no space left on device" becomes disk_full with the message "ollama
// status 500: no space left on device", while "digest not found" counts as model_not_found because
// that test comes first.
PullError classify_pull_http_error(uint16_t status, std::string_view body) {
    if (status == 404) return pull_error(PullErrorCode::model_not_found, "registry 404: " + std::string(body));
    if (status == 429) return pull_error(PullErrorCode::rate_limited, "registry 429: " + std::string(body));
    std::string lower = lower_case_unicode(body);
    PullErrorCode code = PullErrorCode::unknown;
    if (contains(lower, "not found") || contains(lower, "no such"))
        code = PullErrorCode::model_not_found;
    else if (contains(lower, "checksum") || contains(lower, "digest"))
        code = PullErrorCode::checksum_mismatch;
    else if (contains(lower, "no space") || contains(lower, "disk full"))
        code = PullErrorCode::disk_full;
    return pull_error(code, status_message(status, body));
}

// A stream line has no HTTP status of its own, so a 404 is looked for in the text, and only
// together with "manifest". The tests run in order: "network timeout, no space" is disk_full,
// since the network words come last. The message keeps the text's own upper and lower case.
PullError classify_pull_stream_error(std::string_view error) {
    std::string l = lower_case_unicode(error);
    PullErrorCode code = PullErrorCode::unknown;
    if (contains(l, "not found") || (contains(l, "manifest") && contains(l, "404")))
        code = PullErrorCode::model_not_found;
    else if (contains(l, "rate") && contains(l, "limit"))
        code = PullErrorCode::rate_limited;
    else if (contains(l, "checksum") || contains(l, "sha256"))
        code = PullErrorCode::checksum_mismatch;
    else if (contains(l, "no space") || contains(l, "disk full") || contains(l, "enospc"))
        code = PullErrorCode::disk_full;
    else if (contains(l, "connection") || contains(l, "network") || contains(l, "timeout"))
        code = PullErrorCode::network;
    return pull_error(code, std::string(error));
}

std::optional<uint32_t> pull_percent(uint64_t completed, uint64_t total) {
    if (total == 0) return std::nullopt;
    // The counts come from the runtime and may disagree, so 120 of 100 is held to 100. Truncation
    // keeps 999 of 1000 at 99, where rounding would show a finished download too early.
    double p = static_cast<double>(completed) / static_cast<double>(total) * 100.0;
    p = std::clamp(p, 0.0, 100.0);
    return static_cast<uint32_t>(std::trunc(p));
}

// Runs through the whole list instead of stopping at the first hit: with last 25 and percent 80,
// both 50 and 75 qualify and 75 is returned. Nothing is returned when no new milestone is reached.
std::optional<int> next_milestone(int last, uint32_t percent) {
    std::optional<int> reached;
    for (int m : kMilestones)
        if (m > last && static_cast<uint32_t>(m) <= percent) reached = m;
    return reached;
}

// Checks run from the local ones to the one that needs the runtime, and registration comes last,
// so an early refusal has no entry to remove. Such refusals are only returned; audit records begin
// with run_registered_pull.
Status<PullError> pull_model(AppHandle& app, PullRegistries registries, const Endpoints& endpoints,
                             const records::PullModelRequest& request) {
    if (auto id = validate_model_id(request.model_id); !id)
        return Err{pull_error(PullErrorCode::invalid_input, id.error())};
    if (auto tag = validate_registry_tag(request.registry_tag); !tag)
        return Err{pull_error(PullErrorCode::invalid_input, tag.error())};
    if (!request.license_accepted)
        return Err{pull_error(PullErrorCode::invalid_input, "license not accepted for this model")};
    if (auto check = ai_runtime::check_runtime_answers(endpoints); !check) {
        const ai_runtime::RuntimeCheckFailure& f = check.error();
        if (f.client_init) return Err{pull_error(PullErrorCode::unknown, "http client init failed: " + f.message)};
        return Err{pull_error(PullErrorCode::ollama_unreachable, f.message)};
    }
    // The registry tests and inserts in one step, so of two pulls of one model started together
    // only one gets a token.
    auto cancel = registries.pulls.add(request.model_id);
    if (!cancel) return Err{pull_error(PullErrorCode::invalid_input, "pull already in progress for this model")};

    // The shutdown's cancel reaches the pull as the user's would.
    std::stop_source closing;
    // Goes through the registry by id, so a late signal after the removal below finds no entry and
    // does nothing. The lambda refers to locals and parameters, which is sound because the
    // callback is destroyed before this function returns.
    std::stop_callback cancel_on_close(closing.get_token(), [&] { (void)registries.pulls.signal(request.model_id); });
    // Declared after the callback and so destroyed first: the entry is gone before the stop source
    // and its callback are.
    RunningCalls::Entry working(registries.local_work, closing);
    Status<PullError> result = run_registered_pull(app, endpoints, request, *cancel);
    // From here on a new pull of the same model can be registered, even before the failure record
    // below is written.
    registries.pulls.remove(request.model_id);
    // A cancelled pull has already written its own record.
    if (!result && result.error().code != PullErrorCode::cancelled) {
        json::Object payload;
        payload["displayName"] = json::Value(request.display_name);
        payload["errorVariant"] = json::Value(json::write_compact(result.error()));
        payload["modelId"] = json::Value(request.model_id);
        payload["timestampMs"] = json::Value(now_unix_ms());
        seal_ai_runtime_audit_event(app, "model_pull_failed", payload, "medium", false);
    }
    return result;
}

// Success means the id was well formed, not that something was stopped: with no pull running the
// answer is the same.
Status<PullError> cancel_pull(PullRegistry& pulls, std::string_view model_id) {
    if (auto id = validate_model_id(model_id); !id) return Err{pull_error(PullErrorCode::invalid_input, id.error())};
    (void)pulls.signal(std::string(model_id));
    return Unit{};
}

}  // namespace ormalux::services::model_store
