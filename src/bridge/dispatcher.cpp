#include "bridge/dispatcher.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include <utility>
#include <vector>
#include "util/task_runtime.h"

#include "bridge/text_size.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "util/text.h"

namespace ormalux::bridge {

std::string Answer::text() const {
    if (const auto* written = std::get_if<JsonText>(&payload_)) return written->text;
    return json::write_compact(std::get<json::Value>(payload_));
}

// One call in flight: the host's handle with its events held back until the
// call's answer is out. Lives as long as the call or any work holding it.
class InvokeScope final : public AppHandle {
public:
    InvokeScope(AppHandle& host, std::string command) : host_(host), command_(std::move(command)) {}

    const std::string& command() const { return command_; }

    void emit_json(std::string_view event, std::string payload) override {
        std::lock_guard lock(mu_);
        if (!answered_) {
            held_.emplace_back(std::string(event), std::move(payload));
            return;
        }
        host_.emit_json(event, std::move(payload));
    }
    // Called right after the answer has been handed to the reply callback.
    void release_events() {
        std::lock_guard lock(mu_);
        for (auto& [event, payload] : held_) host_.emit_json(event, std::move(payload));
        held_.clear();
        answered_ = true;
    }
    std::optional<std::filesystem::path> save_dialog(const SaveDialogRequest& request) override {
        return host_.save_dialog(request);
    }
    std::filesystem::path data_dir() const override { return host_.data_dir(); }
    std::filesystem::path resource_dir() const override { return host_.resource_dir(); }
    app::ExportDestinations& export_destinations() override { return host_.export_destinations(); }
    services::HostRegistries& registries() override { return host_.registries(); }

private:
    AppHandle& host_;
    const std::string command_;
    std::mutex mu_;
    bool answered_ = false;  // guarded by mu_
    std::vector<std::pair<std::string, std::string>> held_;
};

CommandContext::CommandContext(std::shared_ptr<InvokeScope> scope, HandOver hand_over)
    : scope_(std::move(scope)), hand_over_(std::move(hand_over)) {}
std::string_view CommandContext::command() const { return scope_->command(); }
AppHandle& CommandContext::app() { return *scope_; }
std::shared_ptr<AppHandle> CommandContext::keep_app() { return scope_; }
void CommandContext::send_events_before_answer() { scope_->release_events(); }
bool CommandContext::answer_from_task(std::function<Answer()> rest) { return hand_over_(std::move(rest)); }

namespace {

void deliver(const ReplyFn& reply, const Answer& answer, const std::string& command) {
    try {
        reply(answer);
    } catch (...) {
        // The transport failed; the call is still settled from our side, and the
        // command thread must live on for the calls behind this one.
        std::fprintf(stderr, "[bridge] the answer of %s could not be delivered\n", command.c_str());
    }
}

// Runs a command's work, turning what it throws into its answer. Only the
// command's name is ever logged: the arguments may carry passwords and keys.
template <class Work>
Answer answer_of(const std::string& name, Work&& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[bridge] command %s stopped abnormally\n", name.c_str());
        return err("command " + name + " stopped abnormally: " + e.what());
    } catch (...) {
        std::fprintf(stderr, "[bridge] command %s stopped abnormally\n", name.c_str());
        return err("command " + name + " stopped abnormally");
    }
}

}  // namespace

// One call between invoke() and its answer. A call that is dropped unrun (the
// task runtime refused it at shutdown) is still answered.
struct Call : std::enable_shared_from_this<Call> {
    std::shared_ptr<InvokeScope> scope;
    Handler handler;
    json::Value args;
    ReplyFn reply;
    bool answered = false;
    bool handed_over = false;  // its answer comes from a task (answer_from_task)

    void answer(const Answer& a) {
        answered = true;
        deliver(reply, a, scope->command());
        scope->release_events();
    }
    ~Call() {
        if (scope && !answered) answer(err("command " + scope->command() + " could not be started"));
    }

    // Runs the handler to its answer, or to the task it handed its answer to.
    void run() {
        const std::string& name = scope->command();
        Answer a = answer_of(name, [&] {
            CommandContext ctx(scope, [this](std::function<Answer()> rest) { return hand_over(std::move(rest)); });
            return handler(args, ctx);
        });
        if (!handed_over) answer(a);
    }

    bool hand_over(std::function<Answer()> rest) {
        handed_over = true;
        auto task = TaskRuntime::shared().spawn([call = shared_from_this(), rest = std::move(rest)] {
            call->answer(answer_of(call->scope->command(), rest));
        });
        return task.started();
    }
};

// One thread that runs its calls one at a time, in the order they came.
struct Lane {
    std::deque<std::shared_ptr<Call>> queue;  // calls not yet run, guarded by Shared::mu
    std::thread thread;
};

struct Dispatcher::Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::unordered_map<std::string, Handler> handlers;
    struct TextCap {
        size_t bytes;
        std::function<std::string(size_t)> refusal;  // empty: the bridge's own words
    };
    std::unordered_map<std::string, TextCap> text_caps;
    Lane commands;  // the synchronous commands
    Lane keyring;   // the key commands, whose waits on the Secret Service hold up nothing else
    bool stopping = false;
    size_t open_calls = 0;      // scopes alive
    size_t open_key_calls = 0;  // of which key commands' scopes

    void lane_loop(Lane& lane) {
        std::unique_lock lock(mu);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !lane.queue.empty(); });
            if (lane.queue.empty()) return;  // stopping, and nothing left to run
            std::shared_ptr<Call> call = std::move(lane.queue.front());
            lane.queue.pop_front();
            lock.unlock();
            call->run();
            call.reset();
            lock.lock();
        }
    }
};

Dispatcher::Dispatcher(AppHandle& host) : shared_(std::make_shared<Shared>()), host_(host) {
    for (Lane* lane : {&shared_->commands, &shared_->keyring})
        lane->thread = std::thread([s = shared_.get(), lane] { s->lane_loop(*lane); });
}

Dispatcher::~Dispatcher() {
    {
        std::lock_guard lock(shared_->mu);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    shared_->commands.thread.join();
    shared_->keyring.thread.join();
    std::unique_lock lock(shared_->mu);
    shared_->changed.wait(lock, [&] { return shared_->open_calls == 0; });
}

void Dispatcher::add(std::string_view name, Handler handler) {
    if (!find_command(name) || is_withheld_command(name))
        throw std::logic_error("no command row may be wired as " + std::string(name));
    std::lock_guard lock(shared_->mu);
    shared_->handlers[std::string(name)] = std::move(handler);
}

bool Dispatcher::has_handler(std::string_view name) const {
    std::lock_guard lock(shared_->mu);
    return shared_->handlers.count(std::string(name)) != 0;
}

void Dispatcher::cap_text(std::string_view name, size_t bytes, std::function<std::string(size_t)> refusal) {
    if (!find_command(name)) throw std::logic_error("no command row may be capped as " + std::string(name));
    std::lock_guard lock(shared_->mu);
    shared_->text_caps[std::string(name)] = {bytes, std::move(refusal)};
}

void Dispatcher::invoke_text(std::string name, std::string_view args_text, ReplyFn reply) {
    if (name.size() + args_text.size() > kMaxMessageBytes) {
        deliver(reply, err(message_too_large_text()), name);
        return;
    }
    std::optional<Shared::TextCap> cap;
    {
        std::lock_guard lock(shared_->mu);
        if (auto it = shared_->text_caps.find(name); it != shared_->text_caps.end()) cap = it->second;
    }
    if (cap) {
        if (const size_t bytes = string_value_bytes(args_text); bytes > cap->bytes) {
            deliver(reply,
                    err(cap->refusal ? cap->refusal(bytes)
                                     : "The arguments of " + name + " hold too much text: " + std::to_string(bytes) +
                                           " bytes, at most " + std::to_string(cap->bytes) +
                                           " are taken at once. Send a shorter text."),
                    name);
            return;
        }
    }
    auto args = json::parse(args_text);
    if (!args) {
        deliver(reply, err("invalid args: " + args.error()), name);
        return;
    }
    invoke(std::move(name), std::move(*args), std::move(reply));
}

void Dispatcher::invoke(std::string name, json::Value args, ReplyFn reply) {
    const CommandRow* row = find_command(name);
    Handler handler;
    if (row) {
        std::lock_guard lock(shared_->mu);
        auto it = shared_->handlers.find(name);
        if (it != shared_->handlers.end()) handler = it->second;
    }
    if (!handler) {
        deliver(reply, err("Command " + echoed_argument(name) + " not found"), name);
        return;
    }

    const bool key_command = row->kind == CommandKind::Keyring;
    {
        std::lock_guard lock(shared_->mu);
        ++shared_->open_calls;
        if (key_command) ++shared_->open_key_calls;
    }
    std::shared_ptr<InvokeScope> scope(new InvokeScope(host_, std::move(name)),
                                       [s = shared_, key_command](InvokeScope* p) {
                                           delete p;
                                           {
                                               std::lock_guard lock(s->mu);
                                               --s->open_calls;
                                               if (key_command) --s->open_key_calls;
                                           }
                                           s->changed.notify_all();
                                       });
    auto call = std::make_shared<Call>();
    call->scope = std::move(scope);
    call->handler = std::move(handler);
    call->args = std::move(args);
    call->reply = std::move(reply);

    if (row->kind != CommandKind::Async) {
        {
            std::lock_guard lock(shared_->mu);
            Lane& lane = row->kind == CommandKind::Keyring ? shared_->keyring : shared_->commands;
            lane.queue.push_back(std::move(call));
        }
        shared_->changed.notify_all();
        return;
    }
    // Each asynchronous call is a task of its own: they may block for long
    // (streams, dialogs, downloads) and must never wait for one another.
    TaskRuntime::shared().spawn([call = std::move(call)] { call->run(); });
}

bool Dispatcher::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mu);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->open_calls == 0; });
}

bool Dispatcher::wait_idle_but_key_commands(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mu);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->open_calls == shared_->open_key_calls; });
}

}  // namespace ormalux::bridge
