/*
 * Checks how the dispatcher turns a command name and an argument object into exactly one answer,
 * and on which thread and in which order that happens. Synchronous commands share one queue, key
 * commands have their own, and asynchronous ones run independently. Tests register small handlers
 * under real command names, because names outside the table are refused, and gather the replies in
 * Answers. Where order matters, promises serve as gates: a handler reports that it has started and
 * then waits until the test lets it go. The tests wait for the dispatcher to be idle before they
 * judge events or late answers.
 */
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <set>
#include <thread>

#include "commands/register_all.h"
#include "support/closed_endpoints.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::bridge {
namespace {

using testing::RecordingAppHandle;
using testing::TempDir;
using namespace std::chrono_literals;

// Collects the answers of one call; more than one answer is a fault.
struct Answers {
    // Guards the list, which replies fill from the dispatcher's threads while the test waits or
    // counts.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Answer> got;

    // The callback points to this object, so the object has to outlive the call. Notifying under
    // the lock keeps a waiter from waking and destroying the object while the callback still uses
    // it.
    ReplyFn reply() {
        return [this](const Answer& a) {
            std::lock_guard lock(mu);
            got.push_back(a);
            cv.notify_all();
        };
    }
    // Returns the first answer and leaves it in the list, so it can be asked for again. After 10
    // seconds without one the test has failed, and a placeholder error lets the caller's
    // comparison go on.
    Answer wait() {
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return !got.empty(); })) << "no answer";
        return got.empty() ? Answer(err("<none>")) : got.front();
    }
    size_t count() {
        std::lock_guard lock(mu);
        return got.size();
    }
};

// An answer of the wrong kind turns into a marker string, so a comparison fails with a readable
// value. Both helpers need a payload held as a JSON value; one held as raw JSON text would make
// std::get throw.
json::Value error_of(const Answer& a) { return a.ok() ? json::Value("<success>") : std::get<json::Value>(a.payload()); }
json::Value value_of(const Answer& a) { return a.ok() ? std::get<json::Value>(a.payload()) : json::Value("<error>"); }

class BridgeDispatcher : public ::testing::Test {
protected:
    TempDir dir;
    RecordingAppHandle host{dir.path()};
    // The host it refers to is declared before it, and so outlives it.
    Dispatcher dispatcher{host};

    // Makes one call and sees it through to the end. The count is taken only once the dispatcher
    // is idle, when a second answer would have arrived. That wait also keeps the local Answers
    // alive for as long as the callback may run.
    Answer call(const std::string& name, json::Value args = json::Object{}) {
        Answers answers;
        dispatcher.invoke(name, std::move(args), answers.reply());
        Answer a = answers.wait();
        EXPECT_TRUE(dispatcher.wait_idle(10s));
        EXPECT_EQ(answers.count(), 1u) << name;
        return a;
    }
};

// Pins down the table: its size, names that stay distinct without regard to case, and the kind of
// each command. A new command, or one that changes its kind, has to be entered here as well.
TEST(BridgeTable, HoldsEveryCommandOnceWithItsKind) {
    auto rows = command_table();
    EXPECT_EQ(rows.size(), 97u);
    std::set<std::string> async, keyring, folded;
    for (const CommandRow& row : rows) {
        std::string lower(row.name);
        // The parameter is an unsigned char because tolower() is undefined for negative values,
        // which a plain char may have.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(folded.insert(lower).second) << "two names differ only in case: " << row.name;
        // Compares addresses, so the lookup has to return the table's own row and not an equal
        // copy.
        EXPECT_EQ(find_command(row.name), &row);
        if (row.kind == CommandKind::Async) async.insert(std::string(row.name));
        if (row.kind == CommandKind::Keyring) keyring.insert(std::string(row.name));
    }
    // Compared as whole sets: a command that became asynchronous by mistake fails the test just as
    // one that stopped being so. A row in neither this set nor the keyring one is of another kind.
    const std::set<std::string> expected_async = {"app_shutdown_safely",
                                                  "export_audit_vault_batch_pdf",
                                                  "export_audit_vault_pdf",
                                                  "export_vault_zip",
                                                  "abort_inference_stream",
                                                  "privacy_filter_injection_check",
                                                  "privacy_filter_reverse_substitute",
                                                  "privacy_filter_scrub",
                                                  "privacy_filter_warmup_injection_guard",
                                                  "start_inference_stream",
                                                  "rag_embedding_dimension",
                                                  "rag_query",
                                                  "rag_reindex",
                                                  "external_chat_start",
                                                  "abort_external_chat_turn",
                                                  "external_search",
                                                  "provider_key_validate",
                                                  "ai_runtime_delete_model",
                                                  "ai_runtime_hf_cache_scan",
                                                  "ai_runtime_hf_delete_model",
                                                  "ai_runtime_hf_pull_cancel",
                                                  "ai_runtime_hf_pull_model",
                                                  "ai_runtime_pull_model"};
    EXPECT_EQ(async, expected_async);
    const std::set<std::string> expected_keyring = {"provider_key_active_set",      "provider_key_list_status",
                                                    "provider_key_missing_secrets", "provider_key_prune_orphans",
                                                    "provider_key_remove",          "provider_key_set"};
    EXPECT_EQ(keyring, expected_keyring);
}

// The table is the one list of commands: every row but the withheld key
// reader has its family's handler, and the withheld one answers exactly like
// a name that does not exist.
TEST(BridgeTable, EveryRowButTheWithheldHasAHandler) {
    TempDir dir;
    RecordingAppHandle host(dir.path());
    Dispatcher dispatcher(host);
    // Registers the real command families, so the loop below tests the actual wiring and not
    // handlers made up for the test.
    register_all_commands(dispatcher, ormalux::testing::closed_endpoints());

    size_t withheld = 0;
    for (const CommandRow& row : command_table()) {
        if (!is_withheld_command(row.name)) {
            EXPECT_TRUE(dispatcher.has_handler(row.name)) << row.name << " is in the table but no family handles it";
            continue;
        }
        ++withheld;
        EXPECT_FALSE(dispatcher.has_handler(row.name)) << row.name;
        Answers answers;
        dispatcher.invoke(std::string(row.name), json::Object{}, answers.reply());
        // The name is in the table, yet the answer has the same words as for an unknown name, so a
        // caller can't tell from it that the command exists.
        EXPECT_EQ(error_of(answers.wait()), json::Value("Command " + std::string(row.name) + " not found"));
    }
    // Ties the number of withheld rows to one. Withholding a second command would otherwise just
    // skip the handler check for it.
    EXPECT_EQ(withheld, 1u);
    EXPECT_TRUE(is_withheld_command("provider_key_get_active_secret"));
    // Registration fails loudly for the withheld name as it does for an unknown one, so no family
    // can give it a handler by accident.
    EXPECT_THROW(dispatcher.add("provider_key_get_active_secret", {}), std::logic_error);
    EXPECT_THROW(dispatcher.add("no_such_command", {}), std::logic_error);
    EXPECT_TRUE(dispatcher.wait_idle(10s));
}

// A JSON object is written with its keys sorted, so b and a come out as a and b. Text that is
// already JSON passes through with its own order, which matters where the page expects the members
// as they were written.
TEST(BridgeAnswer, IsTheJsonTextThePageReceives) {
    EXPECT_EQ(Answer(json::Object{{"b", 1}, {"a", nullptr}}).text(), R"({"a":null,"b":1})");
    EXPECT_EQ(Answer(JsonText{R"({"b":1,"a":null})"}).text(), R"({"b":1,"a":null})");
    EXPECT_EQ(Answer(nullptr).text(), "null");
    // A plain message becomes a JSON string, so its inner quotes are escaped. The record below is
    // JSON already and must not be quoted a second time.
    Answer text_error = err("Command \"x\" not found");
    EXPECT_FALSE(text_error.ok());
    EXPECT_EQ(text_error.text(), R"("Command \"x\" not found")");
    Answer record_error = Err<JsonText>{{R"({"code":"network","msg":"down"})"}};
    EXPECT_FALSE(record_error.ok());
    EXPECT_EQ(record_error.text(), R"({"code":"network","msg":"down"})");
}

// Near misses of a registered name must get the same answer as nonsense: other case, blanks at
// either end, one letter less or more, the empty name.
TEST_F(BridgeDispatcher, MatchesNamesByteForByteOnly) {
    dispatcher.add("get_shell_status",
                   [](const json::Value&, CommandContext&) -> Answer { return json::Value("status"); });
    EXPECT_EQ(value_of(call("get_shell_status")), json::Value("status"));
    // The last name is the 16 letters plus a NUL byte. Its length of 17 is given because a string
    // built from the literal alone would end at the NUL and equal the registered name.
    for (std::string name : std::vector<std::string>{"Get_Shell_Status", "GET_SHELL_STATUS", "get_shell_status ",
                                                     " get_shell_status", "get_shell_statu", "get_shell_statuss", "",
                                                     "nosuch", std::string("get_shell_status\0", 17)}) {
        Answer a = call(name);
        // The error repeats the name exactly as sent, blanks and NUL byte included.
        EXPECT_EQ(error_of(a), json::Value("Command " + name + " not found")) << "[" << name << "]";
    }
}

// The dispatcher neither trims values nor drops members it does not know, even app and registry.
// The handler copies what it sees, and call() returns only after the handler is done, so the copy
// can be read without a lock.
TEST_F(BridgeDispatcher, PassesTheArgumentObjectAsGiven) {
    json::Value seen;
    dispatcher.add("sessions_load", [&](const json::Value& args, CommandContext& ctx) -> Answer {
        seen = args;
        EXPECT_EQ(ctx.command(), "sessions_load");
        return nullptr;
    });
    json::Value args = json::Object{{"id", " padded "}, {"app", 1}, {"registry", "x"}};
    EXPECT_EQ(value_of(call("sessions_load", args)), json::Value(nullptr));
    EXPECT_EQ(seen, args);
}

// An error may be a structured record or a plain message. The page has to receive the record as an
// object, not as a string that holds JSON.
TEST_F(BridgeDispatcher, AnswersErrorValuesUnchanged) {
    json::Value record = json::Object{{"code", "cancelled"}};
    dispatcher.add("ai_runtime_pull_model",
                   [&](const json::Value&, CommandContext&) -> Answer { return Err<json::Value>{record}; });
    dispatcher.add("sessions_delete",
                   [](const json::Value&, CommandContext&) -> Answer { return err("session not found"); });
    EXPECT_EQ(error_of(call("ai_runtime_pull_model")), record);
    EXPECT_EQ(error_of(call("sessions_delete")), json::Value("session not found"));
}

// A fault in a command's own code still settles the call, once, and leaves
// the command thread serving the calls after it.
TEST_F(BridgeDispatcher, AThrowingHandlerIsAnsweredOnce) {
    // Emits before it throws, which shows what becomes of events from a handler that never returns
    // an answer. It is registered for a synchronous and for an asynchronous command, and that
    // makes the two events counted at the end.
    auto thrower = [](const json::Value&, CommandContext& ctx) -> Answer {
        ctx.emit("never", nullptr);
        throw std::runtime_error("boom");
    };
    dispatcher.add("sessions_list_active", thrower);
    dispatcher.add("rag_query", thrower);
    // An int is not a std::exception and has no message, so the answer stops after "abnormally"
    // without a colon and text.
    dispatcher.add("sessions_init_dir", [](const json::Value&, CommandContext&) -> Answer { throw 42; });
    dispatcher.add("get_shell_status", [](const json::Value&, CommandContext&) -> Answer { return true; });

    EXPECT_EQ(error_of(call("sessions_list_active")),
              json::Value("command sessions_list_active stopped abnormally: boom"));
    EXPECT_EQ(error_of(call("rag_query")), json::Value("command rag_query stopped abnormally: boom"));
    EXPECT_EQ(error_of(call("sessions_init_dir")), json::Value("command sessions_init_dir stopped abnormally"));
    // Runs on the command thread after two synchronous handlers have thrown there, so it succeeds
    // only if the thread survived them.
    EXPECT_EQ(value_of(call("get_shell_status")), json::Value(true));
    // Events of a call that failed this way still follow its answer.
    EXPECT_EQ(host.events().size(), 2u);
}

TEST_F(BridgeDispatcher, AFailingTransportDoesNotStopTheCommandThread) {
    dispatcher.add("get_shell_status", [](const json::Value&, CommandContext&) -> Answer { return true; });
    // Here the reply callback throws, not the handler. The command has already run, and the
    // exception must not reach the command thread's loop.
    dispatcher.invoke("get_shell_status", json::Object{}, [](const Answer&) { throw std::runtime_error("gone"); });
    EXPECT_EQ(value_of(call("get_shell_status")), json::Value(true));
}

TEST_F(BridgeDispatcher, SynchronousCommandsRunOffTheCallersThread) {
    std::thread::id ran_on;
    dispatcher.add("get_shell_status", [&](const json::Value&, CommandContext&) -> Answer {
        // Written on the command thread and read by the test after call() has seen the answer, so
        // the two accesses can't overlap.
        ran_on = std::this_thread::get_id();
        return nullptr;
    });
    (void)call("get_shell_status");
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

// invoke() never waits for a command: a slow synchronous command holds up
// the synchronous ones behind it, but neither the caller nor asynchronous
// commands.
TEST_F(BridgeDispatcher, InvokeReturnsBeforeTheCommandEnds) {
    // The first promise lets the slow handler finish, and the second tells the test that it has
    // started.
    std::promise<void> gate, entered;
    std::shared_future<void> open = gate.get_future().share();
    std::future<void> slow_started = entered.get_future();
    dispatcher.add("sync_local_ai_model", [open, &entered](const json::Value&, CommandContext&) -> Answer {
        entered.set_value();
        open.wait();
        return "synced";
    });
    dispatcher.add("get_shell_status", [](const json::Value&, CommandContext&) -> Answer { return "status"; });
    dispatcher.add("rag_query", [](const json::Value&, CommandContext&) -> Answer { return "hits"; });

    Answers slow, behind, async;
    // The slow command goes in first and the quick synchronous one second, so the quick one can
    // answer only after the gate opens. The asynchronous one goes in last and must still answer
    // first.
    dispatcher.invoke("sync_local_ai_model", json::Object{}, slow.reply());
    dispatcher.invoke("get_shell_status", json::Object{}, behind.reply());
    dispatcher.invoke("rag_query", json::Object{}, async.reply());
    EXPECT_EQ(value_of(async.wait()), json::Value("hits"));
    // The slow command holds the command thread: nothing behind it can answer.
    ASSERT_EQ(slow_started.wait_for(10s), std::future_status::ready);
    // Counted once the slow handler is known to be running. Zero answers before that would prove
    // nothing, as the command might simply not have begun.
    EXPECT_EQ(slow.count(), 0u);
    EXPECT_EQ(behind.count(), 0u);
    gate.set_value();
    EXPECT_EQ(value_of(slow.wait()), json::Value("synced"));
    EXPECT_EQ(value_of(behind.wait()), json::Value("status"));
    // Handlers and callbacks refer to locals of the test, so nothing may be running when it
    // returns.
    EXPECT_TRUE(dispatcher.wait_idle(10s));
}

// A key command waiting on the keyring holds up the key commands behind it,
// in their order, and no other synchronous command.
TEST_F(BridgeDispatcher, AKeyCommandThatWaitsHoldsUpOnlyTheKeyCommands) {
    std::promise<void> gate, entered;
    std::shared_future<void> open = gate.get_future().share();
    std::future<void> set_started = entered.get_future();
    // Guards the order list, which the key handlers write and the test reads at the end.
    std::mutex order_mu;
    std::vector<std::string> order;
    auto note = [&](const char* name) {
        std::lock_guard lock(order_mu);
        order.emplace_back(name);
    };
    // Notes its name only after the gate opens. Had the list command run while this one waited,
    // "list" would stand first in the order.
    dispatcher.add("provider_key_set", [&, open](const json::Value&, CommandContext&) -> Answer {
        entered.set_value();
        open.wait();
        note("set");
        return "stored";
    });
    dispatcher.add("provider_key_list_status", [&](const json::Value&, CommandContext&) -> Answer {
        note("list");
        return "listed";
    });
    dispatcher.add("sessions_append", [](const json::Value&, CommandContext&) -> Answer { return "appended"; });

    Answers set, list, append;
    dispatcher.invoke("provider_key_set", json::Object{}, set.reply());
    // Makes sure that the key command is inside its wait before the others are sent, so they do
    // meet a blocked queue.
    ASSERT_EQ(set_started.wait_for(10s), std::future_status::ready);
    dispatcher.invoke("provider_key_list_status", json::Object{}, list.reply());
    dispatcher.invoke("sessions_append", json::Object{}, append.reply());
    // This command is synchronous too. Its answer while the key command still waits shows that the
    // two kinds do not share a queue.
    EXPECT_EQ(value_of(append.wait()), json::Value("appended"));
    EXPECT_EQ(set.count(), 0u);
    EXPECT_EQ(list.count(), 0u);
    gate.set_value();
    EXPECT_EQ(value_of(set.wait()), json::Value("stored"));
    EXPECT_EQ(value_of(list.wait()), json::Value("listed"));
    EXPECT_TRUE(dispatcher.wait_idle(10s));
    // Read after the dispatcher is idle, so both handlers have added their names.
    EXPECT_EQ(order, (std::vector<std::string>{"set", "list"}));
}

// A process about to end waits for every call but a key command's.
TEST_F(BridgeDispatcher, AnEndingProcessNeedNotWaitForAKeyCommand) {
    std::promise<void> gate, entered;
    std::shared_future<void> open = gate.get_future().share();
    std::future<void> set_started = entered.get_future();
    dispatcher.add("provider_key_set", [&, open](const json::Value&, CommandContext&) -> Answer {
        entered.set_value();
        open.wait();
        return "stored";
    });
    dispatcher.add("sessions_append", [](const json::Value&, CommandContext&) -> Answer { return "appended"; });
    Answers set, append;
    dispatcher.invoke("provider_key_set", json::Object{}, set.reply());
    ASSERT_EQ(set_started.wait_for(10s), std::future_status::ready);
    dispatcher.invoke("sessions_append", json::Object{}, append.reply());
    // Returns true although the key command is still blocked, and only after the session command
    // has been answered, as the count below confirms.
    EXPECT_TRUE(dispatcher.wait_idle_but_key_commands(10s));
    EXPECT_EQ(append.count(), 1u);
    // A wait of zero only asks for the present state. It is false because the full wait does
    // include the key command.
    EXPECT_FALSE(dispatcher.wait_idle(0ms));
    // Opened before the test returns, since the blocked handler holds references to its locals.
    gate.set_value();
    EXPECT_TRUE(dispatcher.wait_idle(10s));
}

// Eight threads send 50 calls each, 400 in all. The handler records how many of its runs overlap
// and in which order they come.
TEST_F(BridgeDispatcher, SynchronousCommandsRunOneAtATimeInCallOrder) {
    constexpr int kThreads = 8, kCallsEach = 50;
    std::atomic<int> running{0}, most{0};
    std::mutex order_mu;
    // The lock around this list also keeps the test sound if runs did overlap, so that case would
    // show up as a failed expectation and not as a data race.
    std::vector<std::pair<int, int>> order;  // (caller, sequence) as run
    dispatcher.add("sessions_append", [&](const json::Value& args, CommandContext&) -> Answer {
        int now = ++running;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into seen,
        // so the loop ends once the new number is stored or another run has stored one at least as
        // high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard lock(order_mu);
            order.emplace_back(int(args.find("caller")->as_u64()), int(args.find("seq")->as_u64()));
        }
        // Gives other threads a chance to run while this call still counts as running, which makes
        // an overlap more likely to be noticed.
        std::this_thread::yield();
        --running;
        return nullptr;
    });
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i)
                dispatcher.invoke("sessions_append", json::Object{{"caller", t}, {"seq", i}},
                                  [&](const Answer&) { ++answered; });
        });
    for (auto& c : callers) c.join();
    // Joining the callers only shows that the calls were handed over. This waits until they have
    // run and been answered.
    ASSERT_TRUE(dispatcher.wait_idle(10s));
    EXPECT_EQ(answered.load(), kThreads * kCallsEach);
    EXPECT_EQ(most.load(), 1);
    // Order is guaranteed within one caller only, because the threads mix freely. Caller 3 must
    // show 0, 1, 2 and so on, wherever the others fall in between.
    std::vector<int> next(kThreads, 0);
    for (auto [caller, seq] : order) EXPECT_EQ(seq, next[caller]++) << "caller " << caller;
}

// The first call can finish well only if the second runs meanwhile. Were asynchronous calls run
// one after the other, the first would give up after 10 seconds and answer "stuck".
TEST_F(BridgeDispatcher, AsynchronousCallsDoNotWaitForEachOther) {
    std::promise<void> second_ran;
    auto second = second_ran.get_future().share();
    dispatcher.add("rag_reindex", [second](const json::Value&, CommandContext&) -> Answer {
        return second.wait_for(10s) == std::future_status::ready ? json::Value("first") : json::Value("stuck");
    });
    dispatcher.add("rag_query", [&](const json::Value&, CommandContext&) -> Answer {
        // Releases the first handler from inside the second, so the release itself proves that
        // both were in progress at once.
        second_ran.set_value();
        return "second";
    });
    Answers first, other;
    dispatcher.invoke("rag_reindex", json::Object{}, first.reply());
    dispatcher.invoke("rag_query", json::Object{}, other.reply());
    EXPECT_EQ(value_of(other.wait()), json::Value("second"));
    EXPECT_EQ(value_of(first.wait()), json::Value("first"));
}

// The page filters events by the id the answer carries, so no event of a
// call may overtake its answer, whether emitted by the handler or by the
// work it left running.
TEST_F(BridgeDispatcher, EventsFollowTheAnswer) {
    // One promise holds the task back until the test has seen the answer. The other makes the
    // handler wait until the task has emitted.
    std::promise<void> let_task_go, task_emitted;
    auto task_go = let_task_go.get_future().share();
    std::thread task;
    dispatcher.add("start_inference_stream", [&](const json::Value&, CommandContext& ctx) -> Answer {
        ctx.emit("inference://stream", json::Object{{"type", "token"}});
        // The kept app lets the task emit after the handler has returned, and the call counts as
        // open until the task lets go of it.
        task = std::thread([app = ctx.keep_app(), task_go, &task_emitted] {
            app->emit("inference://stream", json::Object{{"type", "error"}});
            task_emitted.set_value();
            task_go.wait();
            app->emit("inference://stream", json::Object{{"type", "late"}});
        });
        // The task's first event is emitted before the answer is made.
        task_emitted.get_future().wait();
        return json::Object{{"requestId", "r1"}};
    });
    // Starts at a number that no check expects, so a callback that never ran can't pass for one
    // that saw zero events.
    size_t events_at_answer = 99;
    Answers answers;
    dispatcher.invoke("start_inference_stream", json::Object{}, [&](const Answer& a) {
        // Read before the answer is recorded, so it is the number of events the host had received
        // at the moment of answering. Two had been emitted by then and must have been held back.
        events_at_answer = host.events().size();
        answers.reply()(a);
    });
    EXPECT_TRUE(answers.wait().ok());
    EXPECT_EQ(events_at_answer, 0u);
    // The answer is out, but the task still holds the app, so waiting for idle runs into its
    // limit.
    EXPECT_FALSE(dispatcher.wait_idle(50ms)) << "the task still holds the call open";
    let_task_go.set_value();
    // The thread's end drops the kept app, and only then can the dispatcher become idle.
    task.join();
    EXPECT_TRUE(dispatcher.wait_idle(10s));
    auto events = host.events();
    ASSERT_EQ(events.size(), 3u);
    // Events held back and events sent later arrive in the order they were emitted: the handler's,
    // the task's early one, then the task's late one.
    EXPECT_EQ(events[0].payload, (json::Object{{"type", "token"}}));
    EXPECT_EQ(events[1].payload, (json::Object{{"type", "error"}}));
    EXPECT_EQ(events[2].payload, (json::Object{{"type", "late"}}));
}

// A synchronous command that hands its last part to a task: the calls behind
// it run meanwhile, its answer is the task's (not what the handler returned),
// given once, and its events still follow that answer.
TEST_F(BridgeDispatcher, ACommandAnsweredFromATaskHoldsUpNoCallBehindIt) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    dispatcher.add("run_self_healing", [open](const json::Value&, CommandContext& ctx) -> Answer {
        // The handler returns while the task waits at the gate, so the task uses the app after the
        // handler is done. Its event is emitted just before its answer and still has to come
        // second.
        EXPECT_TRUE(ctx.answer_from_task([open, app = &ctx.app()]() -> Answer {
            open.wait();
            app->emit("orma://checked", json::Object{});
            return "checked";
        }));
        // Once a task has taken over the answer, this value is ignored. Were it sent, the test
        // would see it too early or count two answers.
        return "dropped";
    });
    dispatcher.add("load_deep_freeze_state", [](const json::Value&, CommandContext&) -> Answer { return "state"; });

    size_t events_at_answer = 99;
    Answers healing, state;
    dispatcher.invoke("run_self_healing", json::Object{}, [&](const Answer& a) {
        events_at_answer = host.events().size();
        healing.reply()(a);
    });
    dispatcher.invoke("load_deep_freeze_state", json::Object{}, state.reply());
    EXPECT_EQ(value_of(state.wait()), json::Value("state"));
    // The state command has answered from the queue behind this one, so the handler has returned,
    // yet no answer may exist before the gate opens.
    EXPECT_EQ(healing.count(), 0u);
    gate.set_value();
    EXPECT_EQ(value_of(healing.wait()), json::Value("checked"));
    EXPECT_TRUE(dispatcher.wait_idle(10s));
    // Counted when idle, which rules out a late second answer made from the handler's own return
    // value.
    EXPECT_EQ(healing.count(), 1u);
    EXPECT_EQ(events_at_answer, 0u);
    EXPECT_EQ(host.events().size(), 1u);
}

// A handler must reach the host itself and not a copy, hence the comparison of addresses for the
// registries. The save dialog gives back the path set on the host, or null if none was chosen.
TEST_F(BridgeDispatcher, TheContextReachesTheHost) {
    host.set_save_path(dir.path() / "out.pdf");
    dispatcher.add("export_audit_vault_pdf", [&](const json::Value&, CommandContext& ctx) -> Answer {
        EXPECT_EQ(&ctx.registries(), &host.registries());
        EXPECT_EQ(ctx.app().data_dir(), host.data_dir());
        auto chosen = ctx.app().save_dialog({"Export", "vault.pdf", {}});
        return chosen ? json::Value(chosen->string()) : json::Value(nullptr);
    });
    EXPECT_EQ(value_of(call("export_audit_vault_pdf")), json::Value((dir.path() / "out.pdf").string()));
}

// Error texts quote what the caller sent. The cases cover three places that do so: the dispatcher
// for the name, a command for a value it rejects, and the argument helper for a value of the wrong
// type.
TEST_F(BridgeDispatcher, AnErrorEchoesAHugeArgumentCutShort) {
    register_all_commands(dispatcher, ormalux::testing::closed_endpoints());
    // 10 << 20 is 10,485,760 bytes, far more than an error message should carry back.
    const std::string huge(10 << 20, 'z');
    // The echo keeps 200 characters and ends in an ellipsis, written here as its three UTF-8
    // bytes. The words around it stay whole.
    const std::string cut = std::string(200, 'z') + "\xE2\x80\xA6";
    struct Case {
        std::string name;
        json::Value args;
        std::string error;
    };
    const Case cases[] = {
        {huge, json::Object{}, "Command " + cut + " not found"},
        {"vault_read_audit_tail_for_date", json::Object{{"date", json::Value(huge)}, {"limit", json::Value(5)}},
         "Invalid date for cold path: " + cut},
        {"audit_vault_read_tail", json::Object{{"limit", json::Value(huge)}},
         "invalid args `limit` for command `audit_vault_read_tail`: invalid type: string \"" + cut +
             "\", expected u32"},
    };
    for (const auto& c : cases) {
        json::Value e = error_of(call(c.name, c.args));
        // Makes sure that the error is a string before it is read as one. The failure text takes
        // only 40 characters of the name, since one of the names is the huge one.
        ASSERT_TRUE(e.is_string()) << c.name.substr(0, 40);
        EXPECT_EQ(e.as_string(), c.error) << c.name.substr(0, 40);
    }
}

}  // namespace
}  // namespace ormalux::bridge
