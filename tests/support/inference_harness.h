#pragma once
// A dispatcher with the inference commands wired to a fake runtime, a test
// handle recording events, and the seals of its data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "bridge/dispatcher.h"
#include "commands/inference/inference_commands.h"
#include "fakes/fake_runtime.h"
#include "records/json/writer.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "support/vault_days.h"
#include "util/task_runtime.h"

namespace ormalux::testing {

// The answer as {"ok":bool, "text": the JSON text of the payload}.
struct CallResult {
    bool ok = false;
    std::string text;
};

inline CallResult call(bridge::Dispatcher& d, const std::string& name, json::Value args) {
    std::promise<CallResult> p;
    auto f = p.get_future();
    d.invoke(name, std::move(args), [&p](const bridge::Answer& a) { p.set_value(CallResult{a.ok(), a.text()}); });
    return f.get();
}

// The payloads of one stream's events, in order.
inline std::vector<json::Value> stream_events(const std::vector<RecordedEvent>& events, const std::string& request_id) {
    std::vector<json::Value> out;
    for (const auto& e : events) {
        const json::Value* id = e.payload.find("requestId");
        if (e.name == "inference://stream" && id && id->as_string() == request_id) out.push_back(e.payload);
    }
    return out;
}
inline std::vector<json::Value> stream_events(const RecordingAppHandle& app, const std::string& request_id) {
    return stream_events(app.events(), request_id);
}

// The run's events exactly as emitted, keys in the order they were written.
inline std::vector<std::string> stream_texts(const RecordingAppHandle& app, const std::string& request_id) {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
        const json::Value* id = e.payload.find("requestId");
        if (e.name == "inference://stream" && id && id->as_string() == request_id) out.push_back(e.text);
    }
    return out;
}

inline std::string type_of(const json::Value& e) { return e.find("type")->as_string(); }

inline bool is_closing(const json::Value& e) { return type_of(e) != "token"; }

// Seals of the data folder's chain, oldest first.
inline std::vector<AuditLine> seals(const std::filesystem::path& data_dir) {
    auto lines = testing::today_audit_lines(data_dir);
    if (!lines) return {};
    std::vector<AuditLine> v = lines.value();
    std::reverse(v.begin(), v.end());
    return v;
}

inline std::vector<std::string> seal_types(const std::filesystem::path& data_dir) {
    std::vector<std::string> out;
    for (const auto& l : seals(data_dir)) out.push_back(l.event_type);
    return out;
}

class InferenceHarness {
public:
    explicit InferenceHarness(Endpoints endpoints) : InferenceHarness(std::move(endpoints), &ormalux::sleep_for) {}
    // The abort watchdog waits its grace through `wait_grace`.
    InferenceHarness(Endpoints endpoints, services::inference_gateway::GraceWait wait_grace) : dispatcher(app) {
        commands::inference::register_inference_commands(dispatcher, endpoints, std::move(wait_grace));
    }
    ~InferenceHarness() { dispatcher.wait_idle(std::chrono::seconds(10)); }

    CallResult invoke(const std::string& name, json::Value args) { return call(dispatcher, name, std::move(args)); }

    // Waits until every call has ended and let go of its handle: a run's last
    // seal comes after its closing event, and a seal waits on the disk.
    void settle() { EXPECT_TRUE(dispatcher.wait_idle(std::chrono::seconds(60))) << "a call is still open"; }

    // Waits for the closing event of a stream; false on time-out.
    bool wait_closed(const std::string& request_id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return app.wait_for(
            [&](const std::vector<RecordedEvent>& events) {
                for (const auto& e : events) {
                    const json::Value* id = e.payload.find("requestId");
                    if (id && id->as_string() == request_id && is_closing(e.payload)) return true;
                }
                return false;
            },
            timeout);
    }

    TempDir dir;
    RecordingAppHandle app{dir.path()};
    bridge::Dispatcher dispatcher;
};

}  // namespace ormalux::testing
