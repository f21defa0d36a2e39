/*
 * Runs commands through a real dispatcher against a temporary data folder, and reads back what
 * they left behind. The wiring function given to the constructor registers the handlers; invoke()
 * sends a command through start() and waits for its answer. Events come from the recording handle
 * in memory, while seals are read again from today's chain file on each call.
 */
#pragma once
// A dispatcher with some command families wired (to loopback fakes), a
// recording handle, and readers for the events and seals a command left.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <functional>
#include "audit/chain_readers.h"
#include "bridge/dispatcher.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "vault/vault_layout.h"

namespace ormalux::testing {

struct CallResult {
    bool ok = false;
    std::string text;  // the JSON text of the answer
    json::Value value() const { return json::parse(text).value(); }
};

class CommandHarness {
public:
    explicit CommandHarness(const std::function<void(bridge::Dispatcher&)>& wire,
                            const std::filesystem::path& root = std::filesystem::temp_directory_path())
        : dir(root), dispatcher(app) {
        wire(dispatcher);
    }
    // Handlers may still be using the handle and the folder, so they get up to 20 seconds to
    // finish before the members are destroyed.
    ~CommandHarness() { dispatcher.wait_idle(std::chrono::seconds(20)); }

    std::future<CallResult> start(const std::string& name, json::Value args) {
        // The promise is shared with the callback, so an answer that comes after invoke() has
        // given up still has a valid place to go.
        auto p = std::make_shared<std::promise<CallResult>>();
        auto f = p->get_future();
        dispatcher.invoke(name, std::move(args), [p](const bridge::Answer& a) { p->set_value({a.ok(), a.text()}); });
        return f;
    }
    CallResult invoke(const std::string& name, json::Value args) {
        auto f = start(name, std::move(args));
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << name << " gave no answer";
            return {};
        }
        return f.get();
    }

    // Payloads of the events of one name, in order.
    std::vector<json::Value> events(const std::string& name) const {
        std::vector<json::Value> out;
        for (const auto& e : app.events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    bool wait_events(const std::string& name, size_t n) {
        return app.wait_for([&](const std::vector<RecordedEvent>& all) {
            // Counts from the first recorded event, not from the time of this call, so `n` is a
            // total that includes earlier ones.
            return static_cast<size_t>(std::count_if(all.begin(), all.end(),
                                                     [&](const RecordedEvent& e) { return e.name == name; })) >= n;
        });
    }

    // Today's seals of the data folder, in chain order.
    std::vector<AuditLine> seals() const {
        // A chain file that cannot be read, as before the first seal, gives an empty list and not
        // a failure.
        auto text = read_file(vault::hot_file(dir.path(), vault::kAuditChain, vault::today_key()));
        return text ? audit::parse_audit_lines(text.value()) : std::vector<AuditLine>{};
    }
    std::vector<std::string> seal_types() const {
        std::vector<std::string> out;
        for (const auto& l : seals()) out.push_back(l.event_type);
        return out;
    }

    // The order matters: `app` is built from the path of `dir`, and `dispatcher` from `app`.
    // Destruction runs the other way, so the folder goes last.
    TempDir dir;
    RecordingAppHandle app{dir.path()};
    bridge::Dispatcher dispatcher;
};

inline json::Value args_of(std::string_view text) { return json::parse(text).value(); }

}  // namespace ormalux::testing
