// Argument taking as commands do it: through the argument helpers, before any
// work, synchronous ones on the command thread and asynchronous ones in their
// task. The handlers here declare the arguments of the real commands.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "records/json/parse.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::bridge {
namespace {

using namespace std::chrono_literals;

class BridgeArguments : public ::testing::Test {
protected:
    // Each handler takes its arguments one by one in declared order and returns at the first
    // error, so work() is reached only when the whole set is good. The counter and the event that
    // work() leaves behind are how a test sees that.
    BridgeArguments() {
        dispatcher.add("sessions_load", [this](const json::Value& args, CommandContext& ctx) -> Answer {
            auto id = json::arg<std::string>(args, ctx.command(), "id");
            if (!id) return err(id.error());
            auto scope = json::arg<std::string>(args, ctx.command(), "scope");
            if (!scope) return err(scope.error());
            return work(ctx, *id + "/" + *scope);
        });
        // With id and topK given but no queryText, the second check returns and topK is never
        // looked at.
        dispatcher.add("rag_query", [this](const json::Value& args, CommandContext& ctx) -> Answer {
            auto id = json::arg<std::string>(args, ctx.command(), "id");
            if (!id) return err(id.error());
            auto query = json::arg<std::string>(args, ctx.command(), "queryText");
            if (!query) return err(query.error());
            // The width is part of the contract: 4294967295 is the largest value that a u32 takes.
            auto top_k = json::arg<uint32_t>(args, ctx.command(), "topK");
            if (!top_k) return err(top_k.error());
            return work(ctx, *query + "/" + std::to_string(*top_k));
        });
        dispatcher.add("audit_vault_read_tail", [this](const json::Value& args, CommandContext& ctx) -> Answer {
            auto limit = json::arg<uint32_t>(args, ctx.command(), "limit");
            if (!limit) return err(limit.error());
            // The outer result says whether the argument was acceptable, the inner optional
            // whether it was there. Null counts as absent. 18446744073709551616 would fit 128
            // bits, but it reaches the check as a floating point number and is refused for its
            // type.
            auto before = json::optional_arg<unsigned __int128>(args, ctx.command(), "beforeTimestampMs");
            if (!before) return err(before.error());
            return work(ctx, std::to_string(*limit) + (*before ? "/before" : ""));
        });
        dispatcher.add("vault_read_interaction_tail_for_date",
                       [this](const json::Value& args, CommandContext& ctx) -> Answer {
                           auto date = json::arg<std::string>(args, ctx.command(), "date");
                           if (!date) return err(date.error());
                           // This limit is 64 bits wide, so 4294967296 passes here while the u32
                           // limit of the tail command above refuses it.
                           auto limit = json::arg<uint64_t>(args, ctx.command(), "limit");
                           if (!limit) return err(limit.error());
                           auto before = json::optional_arg<uint64_t>(args, ctx.command(), "beforeTimestampMs");
                           if (!before) return err(before.error());
                           return work(ctx, std::to_string(*limit));
                       });
    }

    // Leaves two traces, a count and an event, so a rejected call can be shown to have left
    // neither. The result comes back as the answer, which puts the values the handler took in
    // front of the test.
    Answer work(CommandContext& ctx, std::string result) {
        ++worked;
        ctx.emit("worked", result);
        return result;
    }

    // Calls with the argument text as the page would send it.
    std::pair<Answer, std::thread::id> call(const std::string& name, const std::string& args_text) {
        auto args = json::parse(args_text);
        EXPECT_TRUE(args) << args_text;
        // Carries the answer together with the id of the thread that gave it. Both are taken
        // inside the callback, the one place where that thread is the current one.
        std::promise<std::pair<Answer, std::thread::id>> answered;
        dispatcher.invoke(name, std::move(*args), [&](const Answer& a) {
            answered.set_value({a, std::this_thread::get_id()});
        });
        auto got = answered.get_future().get();
        // Events of a call are delivered after its answer, so without this wait a test could count
        // them too early.
        EXPECT_TRUE(dispatcher.wait_idle(10s));
        return got;
    }

    testing::TempDir dir;
    testing::RecordingAppHandle host{dir.path()};
    // Declared after the host it refers to, so it is destroyed first.
    Dispatcher dispatcher{host};
    // Atomic because handlers raise it on the dispatcher's threads while the test reads it on its
    // own.
    std::atomic<int> worked{0};
};

// One call and its expected outcome. A string answer includes its JSON quotes, so the text " s1 "
// joined to the scope is expected as a quoted string with the blanks kept.
struct Case {
    const char* command;
    const char* args;
    const char* answer;  // the JSON text the page receives
    bool ok;
};

// Runs good and bad argument sets through the same handlers and compares the full error text, then
// the traces of work. A rejection that came after the work had begun would fail on the traces even
// with the right message.
TEST_F(BridgeArguments, RejectsBeforeAnyWork) {
    // The wording depends on the kind of mismatch. A fraction, even 5.0, is an invalid type for an
    // integer, while -1 and 4294967296 are integers of an invalid value for u32. An array in place
    // of the argument object reads as an object without the key, and ID does not stand in for id.
    const Case cases[] = {
        // Missing arguments are reported in declared order, the first one only.
        {"sessions_load", R"({})",
         R"("invalid args `id` for command `sessions_load`: command sessions_load missing required key id")", false},
        {"sessions_load", R"({"id":"s1"})",
         R"("invalid args `scope` for command `sessions_load`: command sessions_load missing required key scope")",
         false},
        {"sessions_load", R"({"id":5,"scope":"active"})",
         R"("invalid args `id` for command `sessions_load`: invalid type: integer `5`, expected a string")", false},
        {"sessions_load", R"({"id":null,"scope":"active"})",
         R"("invalid args `id` for command `sessions_load`: invalid type: null, expected a string")", false},
        {"sessions_load", R"({"ID":"s1","scope":"active"})",
         R"("invalid args `id` for command `sessions_load`: command sessions_load missing required key id")", false},
        {"sessions_load", R"([])",
         R"("invalid args `id` for command `sessions_load`: command sessions_load missing required key id")", false},
        // Extra members, the host's own names among them, change nothing; values are passed as sent.
        {"sessions_load", R"({"id":" s1 ","scope":"active","app":1,"registry":{}})", R"(" s1 /active")", true},
        // An asynchronous command takes its arguments in its task.
        {"rag_query", R"({"id":"c1","topK":3})",
         R"("invalid args `queryText` for command `rag_query`: command rag_query missing required key queryText")",
         false},
        {"rag_query", R"({"id":"c1","queryText":"q","topK":"3"})",
         R"("invalid args `topK` for command `rag_query`: invalid type: string \"3\", expected u32")", false},
        {"rag_query", R"({"id":"c1","queryText":"q","topK":3})", R"("q/3")", true},
        // Number widths: a fraction, a negative number, a value beyond the width.
        {"rag_query", R"({"id":"c1","queryText":"q","topK":5.0})",
         R"("invalid args `topK` for command `rag_query`: invalid type: floating point `5.0`, expected u32")", false},
        {"audit_vault_read_tail", R"({"limit":2.5})",
         R"("invalid args `limit` for command `audit_vault_read_tail`: invalid type: floating point `2.5`, expected u32")",
         false},
        {"audit_vault_read_tail", R"({"limit":-1})",
         R"("invalid args `limit` for command `audit_vault_read_tail`: invalid value: integer `-1`, expected u32")",
         false},
        {"audit_vault_read_tail", R"({"limit":4294967296})",
         R"("invalid args `limit` for command `audit_vault_read_tail`: invalid value: integer `4294967296`, expected u32")",
         false},
        {"audit_vault_read_tail", R"({"limit":4294967295})", R"("4294967295")", true},
        {"audit_vault_read_tail", R"({"limit":1,"beforeTimestampMs":null})", R"("1")", true},
        {"audit_vault_read_tail", R"({"limit":1,"beforeTimestampMs":18446744073709551616})",
         R"("invalid args `beforeTimestampMs` for command `audit_vault_read_tail`: invalid type: floating point `1.8446744073709552e+19`, expected u128")",
         false},
        {"audit_vault_read_tail", R"({"limit":1,"beforeTimestampMs":-5})",
         R"("invalid args `beforeTimestampMs` for command `audit_vault_read_tail`: invalid value: integer `-5`, expected u128")",
         false},
        {"vault_read_interaction_tail_for_date", R"({"date":"2026-01-01","limit":4294967296})", R"("4294967296")",
         true},
        {"vault_read_interaction_tail_for_date", R"({"date":"2026-01-01","limit":18446744073709551616})",
         R"("invalid args `limit` for command `vault_read_interaction_tail_for_date`: invalid type: floating point `1.8446744073709552e+19`, expected u64")",
         false},
        {"vault_read_interaction_tail_for_date", R"({"date":"2026-01-01","limit":1,"beforeTimestampMs":0.5})",
         R"("invalid args `beforeTimestampMs` for command `vault_read_interaction_tail_for_date`: invalid type: floating point `0.5`, expected u64")",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // The counters run on through the whole table, so each case compares differences and not
        // totals.
        int worked_before = worked;
        size_t events_before = host.events().size();
        auto [answer, thread] = call(c.command, c.args);
        EXPECT_EQ(answer.text(), c.answer);
        EXPECT_EQ(answer.ok(), c.ok);
        // Holds for synchronous and asynchronous commands alike, and for rejections as well as for
        // results.
        EXPECT_NE(thread, std::this_thread::get_id()) << "answered on the caller's thread";
        // One unit of work for an accepted call and none for a refused one. The event count below
        // must agree, since work() does both.
        EXPECT_EQ(worked - worked_before, c.ok ? 1 : 0);
        EXPECT_EQ(host.events().size() - events_before, c.ok ? 1u : 0u);
    }
}

// invoke() hands an asynchronous call over before looking at its arguments:
// it returns while the task is still to run.
TEST_F(BridgeArguments, AnAsynchronousCallIsHandedOverWhole) {
    std::promise<void> release;
    // A shared future can be copied into the handler, which the dispatcher stores and may call
    // from another thread.
    std::shared_future<void> released = release.get_future().share();
    dispatcher.add("rag_reindex", [released](const json::Value& args, CommandContext& ctx) -> Answer {
        // Waits before it reads its arguments, so the error can't come out before the test opens
        // the gate.
        released.wait();
        auto id = json::arg<std::string>(args, ctx.command(), "id");
        if (!id) return err(id.error());
        return nullptr;
    });
    std::promise<Answer> answered;
    // The empty object lacks the id, yet invoke() has to return normally. This thread opens the
    // gate only further down, so an invoke() that waited for the handler would never get there.
    dispatcher.invoke("rag_reindex", json::Object{}, [&](const Answer& a) { answered.set_value(a); });
    auto answer = answered.get_future();
    // No answer within 20 ms shows that the dispatcher did not check the arguments by itself and
    // report the missing key early.
    EXPECT_EQ(answer.wait_for(20ms), std::future_status::timeout);
    release.set_value();
    // Once released, the task finds the fault and its error arrives through the same callback as a
    // result would.
    EXPECT_EQ(answer.get().text(),
              R"("invalid args `id` for command `rag_reindex`: command rag_reindex missing required key id")");
}

}  // namespace
}  // namespace ormalux::bridge
