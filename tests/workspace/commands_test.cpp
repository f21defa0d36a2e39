/*
 * Drives the workspace commands the way a caller does: a name and JSON arguments go into the
 * dispatcher, and the answer comes back as text starting with "ok " or "err ". Most checks compare
 * that text exactly, including the wording of errors, and some then look at the files on disk.
 * Each test gets its own temporary folder, so it starts with nothing stored. Within a test the
 * calls build on each other and cannot be reordered freely.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>

#include "bridge/dispatcher.h"
#include "commands/register_all.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "support/closed_endpoints.h"
#include "support/recording_app_handle.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"

using namespace ormalux;
namespace fs = std::filesystem;

namespace {

// One call's answer as text: "ok <json>" or "err <json>".
struct Reply {
    // Guards text between the answering callback and the waiting test; cv is signalled once text
    // is set.
    std::mutex mu;
    std::condition_variable cv;
    // Empty until the answer arrives, which tells "no answer yet" from an answer with an empty
    // body.
    std::optional<std::string> text;
};

class WorkspaceCommands : public ::testing::Test {
protected:
    // The members are already built when this body runs, so the dispatcher is ready to take the
    // commands.
    WorkspaceCommands() { register_all_commands(dispatcher, ormalux::testing::closed_endpoints()); }

    // Sends one command and waits for its answer, which turns an asynchronous call into a plain
    // string to compare.
    std::string call(const std::string& name, const std::string& args_json = "{}") {
        auto args = json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        // The callback holds its own share of the reply. If the answer comes after the wait has
        // given up, it still writes into live memory, which a local variable here would not
        // guarantee.
        auto reply = std::make_shared<Reply>();
        // The payload is either JSON text that is ready to send or a value that still has to be
        // written out; both end up as the same kind of string.
        dispatcher.invoke(name, *args, [reply](const bridge::Answer& a) {
            std::string body = std::holds_alternative<bridge::JsonText>(a.payload())
                                   ? std::get<bridge::JsonText>(a.payload()).text
                                   : json::write_compact(std::get<json::Value>(a.payload()));
            std::lock_guard lock(reply->mu);
            reply->text = (a.ok() ? "ok " : "err ") + body;
            reply->cv.notify_all();
        });
        // The lock is taken after invoke returns, so a callback that runs inside invoke can lock
        // the mutex without a deadlock.
        std::unique_lock lock(reply->mu);
        // The predicate is tested before sleeping, so an answer that came earlier is not missed.
        // After 30 seconds a lost one becomes "<no answer>" and fails the comparison instead of
        // hanging the run.
        reply->cv.wait_for(lock, std::chrono::seconds(30), [&] { return reply->text.has_value(); });
        return reply->text.value_or("<no answer>");
    }

    // Order matters: host is built from tmp and dispatcher from host. Destruction runs backwards,
    // so the dispatcher goes first and the folder last.
    ormalux::testing::TempDir tmp;
    ormalux::testing::RecordingAppHandle host{tmp.path()};
    bridge::Dispatcher dispatcher{host};
};

constexpr const char* kId = "1734000000000_abc123";

// The extra text is placed before the closing brace, so it must start with a comma, as in
// ,"scope":"active".
std::string id_args(const std::string& extra = "") { return std::string("{\"id\":\"") + kId + "\"" + extra + "}"; }

}  // namespace

TEST_F(WorkspaceCommands, SessionArgumentsAreTakenInOrderAndNeverConverted) {
    // Here id is present, so the missing scope is reported; with no arguments at all, id comes
    // first.
    EXPECT_EQ(
        call("sessions_load", id_args()),
        "err \"invalid args `scope` for command `sessions_load`: command sessions_load missing required key scope\"");
    EXPECT_EQ(call("sessions_update_meta", "{}"),
              "err \"invalid args `id` for command `sessions_update_meta`: command sessions_update_meta missing "
              "required key id\"");
    // The number 5 is not turned into the string "5".
    EXPECT_EQ(call("sessions_load", R"({"id":5,"scope":"active"})"),
              "err \"invalid args `id` for command `sessions_load`: invalid type: integer `5`, expected a string\"");
    // Keys are case-sensitive, so "ID" does not supply id. Finding the text at position 0 with
    // rfind(..., 0) is a test for a prefix.
    EXPECT_EQ(call("sessions_load", R"({"ID":"x","scope":"active"})").rfind("err \"invalid args `id`", 0), 0u);
    EXPECT_EQ(call("sessions_load", R"({"id":"","scope":"x"})"), "err \"invalid_id_length\"");
    // Both values are wrong, and the id is judged before the scope.
    EXPECT_EQ(call("sessions_load", R"({"id":"bad","scope":"nope"})"), "err \"invalid_id_length\"");
    // None of the refused calls may have created the sessions folder.
    EXPECT_FALSE(fs::exists(tmp.path() / "sessions"));
}

TEST_F(WorkspaceCommands, SessionLifecycleAnswers) {
    EXPECT_EQ(call("sessions_list_active"), "ok []");
    EXPECT_EQ(call("sessions_list_archive"), "ok []");
    EXPECT_EQ(call("sessions_init_dir"), "ok \"" + (tmp.path() / "sessions").string() + "\"");
    EXPECT_EQ(call("sessions_create_meta", id_args(R"(,"metaRaw":"{\"title\":\"T\"}")")), "ok null");
    EXPECT_EQ(call("sessions_append", id_args(R"(,"line":"{\"role\":\"user\"}")")), "ok null");
    EXPECT_EQ(call("sessions_list_active"),
              std::string("ok [{\"id\":\"") + kId + R"(","metaRaw":"{\"title\":\"T\"}"}])");
    // The answer is an array with one string per stored line. The line's own JSON stays text and
    // is escaped, not nested as an object.
    EXPECT_EQ(call("sessions_load", id_args(R"(,"scope":"active")")), R"(ok ["{\"role\":\"user\"}"])");
    EXPECT_EQ(call("sessions_update_meta", id_args(R"(,"scope":"active","metaRaw":"m2")")), "ok null");
    EXPECT_EQ(call("sessions_archive", id_args(R"(,"scope":"active")")), "ok null");
    EXPECT_EQ(call("sessions_export_jsonl", id_args(R"(,"scope":"archive")")), R"(ok "{\"role\":\"user\"}\n")");
    // The session now lies in the archive. Exporting from the wrong scope is not an error but
    // gives an empty text.
    EXPECT_EQ(call("sessions_export_jsonl", id_args(R"(,"scope":"active")")), "ok \"\"");
    ormalux::testing::TempDir outside;
    fs::path dest = outside / "copy.jsonl";
    host.set_save_path(dest);
    ASSERT_TRUE(host.save_dialog({}));  // the user picked it
    EXPECT_EQ(call("sessions_export_to_path", id_args(R"(,"scope":"archive","destPath":")" + dest.string() + "\"")),
              "ok null");
    EXPECT_TRUE(fs::exists(dest));
    // Back to active, because the delete calls below ask for that scope.
    EXPECT_EQ(call("sessions_restore_from_archive", id_args()), "ok null");
    // What the privacy filter remembered of the chat is deleted with it.
    const fs::path known = tmp.path() / "vault" / "scrubber-known" / (std::string(kId) + ".json");
    fs::create_directories(known.parent_path());
    std::ofstream(known) << "sealed";
    EXPECT_EQ(call("sessions_delete", id_args(R"(,"scope":"active")")), "ok null");
    EXPECT_FALSE(fs::exists(known));
    // The second delete is an error here, while personas_delete answers false for the same
    // situation.
    EXPECT_EQ(call("sessions_delete", id_args(R"(,"scope":"active")")), "err \"session_not_found\"");
    // In the raw string \n is still two characters; the JSON parser turns them into a real line
    // feed. The session is already gone, yet the error is about the line, so that check comes
    // first.
    EXPECT_EQ(call("sessions_append", id_args(R"(,"line":"a\nb")")), "err \"invalid_line_contains_newline\"");
}

TEST_F(WorkspaceCommands, StateDocumentCommands) {
    auto loaded = call("load_deep_freeze_state");
    ASSERT_EQ(
        loaded.rfind("ok {\"schemaVersion\":1,\"aiConsentVersion\":\"1.0\",\"preferences\":{\"locale\":\"en\"", 0), 0u)
        << loaded;
    // Drops the leading "ok " so that the rest can be parsed and compared.
    std::string state = loaded.substr(3);
    auto doc = json::parse(state);
    ASSERT_TRUE(doc);
    // A version of 7 and an unknown field are accepted on input but not kept: the saved state has
    // version 1 again and no extra, so the answer equals the first text exactly.
    doc->as_object()["schemaVersion"] = json::Value(7);
    doc->as_object()["extra"] = json::Value("dropped");
    auto saved = call("save_deep_freeze_state", "{\"state\":" + json::write_compact(*doc) + "}");
    EXPECT_EQ(saved, "ok " + state);
    EXPECT_EQ(call("load_deep_freeze_state"), "ok " + state);

    // Unlike an unknown field, a missing required one makes the whole save fail.
    doc->as_object().erase("profile");
    EXPECT_EQ(call("save_deep_freeze_state", "{\"state\":" + json::write_compact(*doc) + "}"),
              "err \"invalid args `state` for command `save_deep_freeze_state`: missing field `profile`\"");
    // 256 is one above the largest u8; 7 fitted and got through. The profile is still missing, but
    // the version error is the one reported.
    doc->as_object()["schemaVersion"] = json::Value(256);
    EXPECT_EQ(
        call("save_deep_freeze_state", "{\"state\":" + json::write_compact(*doc) + "}"),
        "err \"invalid args `state` for command `save_deep_freeze_state`: invalid value: integer `256`, expected u8\"");
}

TEST_F(WorkspaceCommands, PersonaCommands) {
    ormalux::testing::RecordingOpener opener;
    const std::string persona =
        R"({"persona":{"id":"fox","displayName":"Fox","icon":"f","colorAccent":"#f00","prompts":["a","p","r"]}})";
    fs::path file = tmp.path() / "personas" / "fox.json";
    EXPECT_EQ(call("personas_list"), "ok []");
    EXPECT_EQ(call("personas_create", persona), "ok {\"path\":\"" + file.string() + "\"}");
    // Creating refuses an id that exists, while the update on the next line accepts it and answers
    // the same path.
    EXPECT_EQ(call("personas_create", persona), "err \"id_collision\"");
    EXPECT_EQ(call("personas_update", persona), "ok {\"path\":\"" + file.string() + "\"}");
    EXPECT_EQ(call("personas_create", R"({"persona":{"id":"x"}})"),
              "err \"invalid args `persona` for command `personas_create`: missing field `displayName`\"");
    // The raw field carries the stored file's text, indented by two spaces and escaped once more
    // for JSON; only its beginning is compared.
    EXPECT_EQ(call("personas_list")
                  .rfind("ok [{\"path\":\"" + file.string() + "\",\"raw\":\"{\\n  \\\"id\\\": \\\"fox\\\",", 0),
              0u);
    EXPECT_EQ(call("personas_overrides_read"), R"(ok "{\"version\":1,\"overrides\":{}}")");
    // The text must parse as JSON, but its fields are not required: there is no "overrides" here,
    // and the next read gives the text back unchanged. The lone brace below is refused.
    EXPECT_EQ(call("personas_overrides_write", R"({"raw":"{\"version\":1}"})"), "ok null");
    EXPECT_EQ(call("personas_overrides_read"), R"(ok "{\"version\":1}")");
    EXPECT_EQ(call("personas_overrides_write", R"({"raw":"{"})").rfind("err \"overrides JSON parse failure: ", 0), 0u);
    EXPECT_EQ(call("personas_reveal_in_explorer", "{\"path\":\"" + file.string() + "\"}"), "ok null");
    EXPECT_EQ(call("personas_reveal_in_explorer", R"({"path":"/etc/passwd"})"), "err \"path_outside_folder\"");
    // One entry, because the refused path never reached the opener. What is opened is the resolved
    // folder, not the persona file.
    EXPECT_EQ(opener.folders(), std::vector<fs::path>{fs::canonical(tmp.path() / "personas")});
    // The answer tells whether something was removed, so repeating the call gives false and no
    // error.
    EXPECT_EQ(call("personas_delete", R"({"id":"fox"})"), "ok true");
    EXPECT_EQ(call("personas_delete", R"({"id":"fox"})"), "ok false");
    EXPECT_EQ(call("personas_delete", R"({"id":7})"),
              "err \"invalid args `id` for command `personas_delete`: invalid type: integer `7`, expected a string\"");
    EXPECT_EQ(call("personas_init_dir"), "ok \"" + (tmp.path() / "personas").string() + "\"");
}

TEST_F(WorkspaceCommands, ShellStatusIsConstant) {
    // The second round shows that the first call changes nothing in the answer.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            call("get_shell_status"),
            R"(ok {"phase":3,"local_first":true,"feature_code_enabled":true,"auth_boundary_enabled":true,"ai_consent_version":"1.0"})");
    }
}

TEST_F(WorkspaceCommands, ProfileCommandsRejectBadRequestsBeforeAnyWork) {
    EXPECT_EQ(call("create_local_profile"),
              "err \"invalid args `request` for command `create_local_profile`: command create_local_profile missing "
              "required key request\"");
    EXPECT_EQ(call("create_local_profile", R"({"request":{"displayName":"Ada"}})"),
              "err \"invalid args `request` for command `create_local_profile`: missing field `password`\"");
    // A bare string stands where an object is expected. Its quotes appear escaped because the
    // error is itself a JSON string.
    EXPECT_EQ(call("verify_local_profile", R"({"request":"pw"})"),
              "err \"invalid args `request` for command `verify_local_profile`: invalid type: string \\\"pw\\\", "
              "expected struct VerifyLocalProfileRequest\"");
    // The calls so far failed while their arguments were read, so neither folder may exist.
    EXPECT_FALSE(fs::exists(tmp.path() / "security"));
    EXPECT_FALSE(fs::exists(tmp.path() / "vault"));

    // "short" has 5 characters, below the minimum of 8.
    EXPECT_EQ(call("create_local_profile", R"({"request":{"displayName":"Ada","password":"short"}})"),
              "err \"Password/Auth ID must be at least 8 characters.\"");
    // The request may also be an array, read by position: display name first, then password.
    auto made = call("create_local_profile", R"({"request":["Ada","long enough"]})");
    EXPECT_EQ(made.rfind("ok {\"state\":{\"schemaVersion\":1,", 0), 0u) << made;
    EXPECT_NE(made.find("},\"seal\":{\"eventType\":\"audit.profile.created\","), std::string::npos) << made;
    // The trailing space makes this a different password, so input is not trimmed before the
    // comparison.
    EXPECT_EQ(call("verify_local_profile", R"({"request":{"password":"long enough "}})"),
              "err \"Password/Auth ID did not match this local profile.\"");
    // A failed verification must not sign the profile in.
    EXPECT_NE(call("load_deep_freeze_state").find("\"authStatus\":\"signed_out\""), std::string::npos);
}

// The umask belongs to the whole process, so it is set before the first command and put back once
// the last has answered. The checks in between use EXPECT, which does not leave the test, so the
// restore is always reached.
TEST_F(WorkspaceCommands, WhatTheCoreKeepsIsTheUsersAlone) {
    ::mode_t old_mask = ::umask(022);  // the usual mask, which would leave files readable to all
    const std::string id = R"("id":"1734000000000_abc123")";
    // A null second entry marks the two session commands, whose arguments are put together in the
    // loop from the id. The metadata is created before the first line is appended.
    const char* const steps[][2] = {
        {"run_self_healing", "{}"},
        {"create_local_profile", R"({"request":{"displayName":"Ada","password":"correct horse"}})"},
        {"sessions_create_meta", nullptr},
        {"sessions_append", nullptr},
        {"personas_create",
         R"({"persona":{"id":"fox","displayName":"Fox","icon":"f","colorAccent":"#f00","prompts":["a","p","r"]}})"},
        {"personas_overrides_write", R"({"raw":"{}"})"},
        {"interaction_log_append", R"({"jsonLine":"{\"sessionId\":\"1734000000000_abc123\",\"timestampMs\":1}"})"},
        {"seal_audit_event", R"({"request":{"eventType":"audit.test"}})"},
    };
    for (const auto& step : steps) {
        std::string args = step[1]                                          ? step[1]
                           : std::string(step[0]) == "sessions_create_meta" ? "{" + id + R"(,"metaRaw":"{}"})"
                                                                            : "{" + id + R"(,"line":"hi"})";
        // Each step must succeed, otherwise its file would be missing from the walk below and its
        // mode would go unchecked.
        EXPECT_EQ(call(step[0], args).rfind("ok ", 0), 0u) << step[0];
    }
    ::umask(old_mask);

    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; };
    EXPECT_EQ(mode(tmp.path()), 0700u);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
        if (!e.is_regular_file()) continue;
        ++files;
        // 077 picks the bits for group and others: 0644 leaves 044 and fails, 0600 leaves 0 and
        // passes.
        EXPECT_EQ(mode(e.path()) & 077u, 0u) << e.path();
    }
    // A lower bound, so that a walk that finds few or no files cannot pass unnoticed.
    EXPECT_GE(files, 9u);  // credential, state, meta, transcript, persona, overrides, log, chain, anchor...
}
