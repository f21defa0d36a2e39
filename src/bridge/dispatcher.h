#pragma once
// The page's one way into the core: invoke(name, args, reply).
//
// Every call is answered exactly once through its reply callback:
// - a name without a registered handler (unknown, differently cased, padded,
//   or a row whose family is not wired) is answered "Command <name> not found"
//   at once;
// - a synchronous command runs on the dispatcher's one command thread, one at
//   a time and in call order, never on the caller's thread; one whose long
//   last part need not hold up the calls behind it hands that part to a task
//   (answer_from_task), which then answers;
// - a key command runs the same way on the dispatcher's keyring thread, so a
//   Secret Service that does not answer holds up only the key commands;
// - an asynchronous command is handed whole to a task before its arguments are
//   looked at, so its argument errors are answered from the task.
// Events a command emits through its context wait until its answer has gone
// out, so the page always has the answer (a request id, say) before the first
// event about it; a command that answers only when its work ends asks for
// its events to go out at once instead (send_events_before_answer).
//
// A family registers its handlers in one function, called from
// commands/register_all.cpp with the endpoints of the outside services:
//
//   void register_vault_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
//       d.add("seal_audit_event", [](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
//           ORMA_ASSIGN_OR_RETURN(auto request, json::arg<AuditSealRequest>(args, ctx.command(), "request"));
//           return bridge::answer(audit::seal_audit_event(ctx.app().data_dir(), request));  // bridge/answer.h
//       });
//   }
//
// A handler answers a json::Value (or JsonText, for a record written in its
// declared key order) on success; on failure `err("text")` for a command whose
// error is a text, or the record's object for one whose error is a record.
// Work that outlives the handler (a stream task, a watchdog, spawned on
// TaskRuntime::shared()) holds `ctx.keep_app()` and emits through it, never
// through the host's own handle, so that its events too follow the answer.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "app/app_handle.h"
#include "bridge/command_table.h"
#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::bridge {

// JSON text already written, such as a record in its declared key order.
struct JsonText {
    std::string text;
    bool operator==(const JsonText&) const = default;
};

// The answer of one call: a success or an error, each either a value or
// written text. Errors are a JSON string (`err("text")`) or a record's object
// (`Err<json::Value>{...}` or `Err<JsonText>{...}`).
class Answer {
public:
    using Payload = std::variant<json::Value, JsonText>;

    template <class T>
    requires std::is_constructible_v<json::Value, T> Answer(T&& value)
        : ok_(true), payload_(std::in_place_index<0>, std::forward<T>(value)) {}
    Answer(JsonText text) : ok_(true), payload_(std::move(text)) {}
    Answer(Err<std::string> e) : ok_(false), payload_(json::Value(std::move(e.error))) {}
    Answer(Err<json::Value> e) : ok_(false), payload_(std::move(e.error)) {}
    Answer(Err<JsonText> e) : ok_(false), payload_(std::move(e.error)) {}

    bool ok() const { return ok_; }
    const Payload& payload() const { return payload_; }
    // The JSON text the page receives.
    std::string text() const;
    bool operator==(const Answer&) const = default;

private:
    bool ok_;
    Payload payload_;
};

using ReplyFn = std::function<void(const Answer&)>;

class InvokeScope;
struct Call;

// What a handler is given besides its arguments.
class CommandContext {
public:
    std::string_view command() const;
    // The host's handle; its events are held back until the answer is out.
    AppHandle& app();
    services::HostRegistries& registries() { return app().registries(); }
    void emit(std::string_view event, const json::Value& payload) { app().emit(event, payload); }
    void emit_json(std::string_view event, std::string payload) { app().emit_json(event, std::move(payload)); }
    // The same handle for work that runs on after the handler returns. Holding
    // it keeps the call open: its events still follow the answer, and
    // ormalux-invoke waits until every holder has let go.
    std::shared_ptr<AppHandle> keep_app();
    // For a command that answers only when its work has ended (a model pull
    // answers after the transfer): its events go out as they are emitted,
    // ahead of the answer, instead of waiting for it.
    void send_events_before_answer();
    // For a command whose long last part need not hold up the calls behind
    // it: `rest` runs as a task of its own and its answer is the call's; what
    // the handler then returns is dropped. False when no task could be
    // started (a runtime shutting down): the call is then answered that it
    // could not be started, and `rest` never runs.
    bool answer_from_task(std::function<Answer()> rest);

private:
    friend struct Call;
    using HandOver = std::function<bool(std::function<Answer()>)>;
    CommandContext(std::shared_ptr<InvokeScope> scope, HandOver hand_over);

    std::shared_ptr<InvokeScope> scope_;
    HandOver hand_over_;
};

using Handler = std::function<Answer(const json::Value& args, CommandContext& ctx)>;

class Dispatcher {
public:
    explicit Dispatcher(AppHandle& host);
    // Runs the synchronous commands already queued, then waits for every call
    // still open (see wait_idle).
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Wires `name` to `handler`. The name must be a row of the command table
    // and not a withheld one; a second handler for a name replaces the first.
    void add(std::string_view name, Handler handler);
    bool has_handler(std::string_view name) const;
    // States `name`'s cap: a call whose string arguments hold more than
    // `bytes` of text is refused in words from its JSON text, before it is
    // parsed, so an oversized call costs no more than reading its bytes. The
    // words are `refusal`'s for the bytes found, where the command has its own.
    void cap_text(std::string_view name, size_t bytes, std::function<std::string(size_t)> refusal = {});

    // Takes one call of the page; returns at once. `reply` is called exactly
    // once, from whichever thread the answer is made on.
    void invoke(std::string name, json::Value args, ReplyFn reply);
    // The same from the arguments' JSON text: refused by size above
    // kMaxMessageBytes and where the command states a cap, answered
    // "invalid args: …" where it is not JSON.
    void invoke_text(std::string name, std::string_view args_text, ReplyFn reply);

    // Waits until every call made so far has been answered and every holder of
    // its handle has let go; false when `timeout` passed first.
    bool wait_idle(std::chrono::milliseconds timeout);
    // The same, leaving out the key commands (and their handles): what a
    // process about to end waits for, since a key command's wait on the
    // keyring holds nothing that must be kept.
    bool wait_idle_but_key_commands(std::chrono::milliseconds timeout);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    AppHandle& host_;
};

}  // namespace ormalux::bridge
