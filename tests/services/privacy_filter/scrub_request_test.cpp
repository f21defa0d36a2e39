// The scrub and reveal commands over a temporary data folder and an
// in-memory secret store.
#include <gtest/gtest.h>

#include <future>

#include "bridge/dispatcher.h"
#include "commands/privacy_filter/privacy_filter_commands.h"
#include "records/json/parse.h"
#include "secrets/memory_secret_store.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter/scrub_request.h"
#include "support/closed_endpoints.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/hash.h"

namespace ormalux::services::privacy_filter {
namespace {

using commands::privacy_filter::register_privacy_filter_commands;

namespace fs = std::filesystem;

// Runs the scrub and reveal commands end to end, mostly by direct call and once by name through
// the dispatcher. A scrub swaps each value it finds for a numbered placeholder and, if it found
// one, writes a map file for that session and turn. A reveal with the same session, turn and
// profile reads that map and puts the values back. Each test gets a fresh fixture, so its folder,
// app handle and secret store start empty, and a reveal that expects a map needs a scrub earlier
// in the same test.
class PrivacyScrubCommands : public ::testing::Test {
protected:
    // The store is a member of the fixture and is passed by address. TearDown has to unset it
    // before the members are destroyed, or the global setting would point at a dead object when
    // the next test starts.
    void SetUp() override { secrets::set_secret_store_for_tests(&store); }
    void TearDown() override { secrets::set_secret_store_for_tests(nullptr); }

    // The session, turn and profile ids are the ones reveal_request and map_file use, and a round
    // trip depends on all three places agreeing. The context is not set here; tests that need one
    // assign it afterwards.
    records::PrivacyFilterScrubRequest scrub_request(std::string text, std::string model = "ORMA_PII_BUILTIN_v1") {
        return {std::move(text), "session_1", "turn_1", "local-profile-1", std::move(model), {"global"}};
    }
    records::PrivacyFilterReverseRequest reveal_request(std::string text) {
        return {std::move(text), "session_1", "turn_1", "local-profile-1"};
    }
    // The name is built from session and turn alone. The profile is not in it, so a reveal under
    // another profile still finds the file and fails later, at decryption.
    fs::path map_file() { return dir.path() / "vault" / "scrubber-roundtrip" / "session_1-turn_1.json"; }

    // Must stay above app: members are built in declaration order, and app takes its path from
    // dir.
    testing::TempDir dir;
    testing::RecordingAppHandle app{dir.path()};
    secrets::MemorySecretStore store;
};

// The map stays after the reveal: it is what the chat's later turns rebuild
// their memory from, and the turn's details reveal from it again.
TEST_F(PrivacyScrubCommands, ScrubThenRevealRestoresTheAnswerAndKeepsTheMap) {
    std::string text = "Mail bob@example.com about 10.0.0.5";
    auto scrubbed =
        privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, scrub_request(text));
    ASSERT_TRUE(scrubbed.ok()) << scrubbed.error();
    // Each category has its own counter, so the address and the IP number both get 01.
    EXPECT_EQ(scrubbed->clean_text, "Mail [EMAIL_01] about [IPV4_PRIVATE_01]");
    EXPECT_EQ(scrubbed->pii_count, 2u);
    // The hash is taken over the text as sent in, before any value is replaced.
    EXPECT_EQ(scrubbed->query_hash, sha256_hex(text));
    ASSERT_TRUE(fs::exists(map_file()));

    // [X_09] has the shape of a placeholder but no entry in the map. It stays in the answer as it
    // is and is counted as unmapped, and the reveal still succeeds.
    auto revealed = privacy_filter_reverse_substitute(app, app.registries().known_values,
                                                      reveal_request("Sent to [EMAIL_01] ([IPV4_PRIVATE_01]) [X_09]"));
    ASSERT_TRUE(revealed.ok()) << revealed.error();
    EXPECT_EQ(revealed->revealed_text, "Sent to bob@example.com (10.0.0.5) [X_09]");
    EXPECT_EQ(revealed->unmapped_placeholder_count, 1u);
    EXPECT_EQ(revealed->paraphrased_away_count, 0u);
    EXPECT_TRUE(revealed->map_existed);
    EXPECT_TRUE(fs::exists(map_file()));

    auto again = privacy_filter_reverse_substitute(app, app.registries().known_values, reveal_request("[EMAIL_01]"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->revealed_text, "bob@example.com");
    EXPECT_TRUE(again->map_existed);

    // Nothing was scrubbed for turn_2, so there is no map to read. That is no error: the text
    // comes back unchanged and map_existed tells the caller why.
    auto other_turn = privacy_filter_reverse_substitute(app, app.registries().known_values,
                                                        {"[EMAIL_01]", "session_1", "turn_2", "local-profile-1"});
    ASSERT_TRUE(other_turn.ok());
    EXPECT_EQ(other_turn->revealed_text, "[EMAIL_01]");
    EXPECT_FALSE(other_turn->map_existed);
}

// A request's other texts go through the same scrub: one stored map covers
// them all, the counts are over everything, and the reveal restores a value
// from any of them.
TEST_F(PrivacyScrubCommands, TheContextIsScrubbedUnderTheTextsMap) {
    // The text is numbered before the context, so its address takes EMAIL_01 and the first new
    // address in the context takes EMAIL_02.
    auto request = scrub_request("Write to bob@example.com");
    request.context = {"You help. Passage: ann@example.com, IBAN GB82 WEST 1234 5698 7654 32",
                       "Earlier: ann@example.com asked about 10.0.0.5"};
    auto scrubbed = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, request);
    ASSERT_TRUE(scrubbed.ok()) << scrubbed.error();
    EXPECT_EQ(scrubbed->clean_text, "Write to [EMAIL_01]");
    ASSERT_TRUE(scrubbed->clean_context.has_value());
    EXPECT_EQ(*scrubbed->clean_context,
              (std::vector<std::string>{"You help. Passage: [EMAIL_02], IBAN [IBAN_01]",
                                        "Earlier: [EMAIL_02] asked about [IPV4_PRIVATE_01]"}));
    // Occurrences are counted, not distinct values: bob once, ann twice, the IBAN once and the IP
    // number once make 5, while the map holds 4 entries.
    EXPECT_EQ(scrubbed->pii_count, 5u);
    EXPECT_EQ(scrubbed->category_counts,
              (std::map<std::string, uint32_t>{{"EMAIL", 3}, {"IBAN", 1}, {"IPV4_PRIVATE", 1}}));
    // Adding a context does not change the query hash, which covers the request's text alone.
    EXPECT_EQ(scrubbed->query_hash, sha256_hex("Write to bob@example.com"));
    // The hash is over the map as compact JSON with its keys in sorted order, so it doesn't depend
    // on the order of discovery. The IBAN is stored with its spaces, which lets the reveal restore
    // it exactly as typed.
    EXPECT_EQ(scrubbed->roundtrip_map_hash,
              sha256_hex(R"({"[EMAIL_01]":"bob@example.com","[EMAIL_02]":"ann@example.com",)"
                         R"("[IBAN_01]":"GB82 WEST 1234 5698 7654 32","[IPV4_PRIVATE_01]":"10.0.0.5"})"));

    auto revealed = privacy_filter_reverse_substitute(app, app.registries().known_values,
                                                      reveal_request("[EMAIL_01], [EMAIL_02], [IBAN_01]"));
    ASSERT_TRUE(revealed.ok()) << revealed.error();
    EXPECT_EQ(revealed->revealed_text, "bob@example.com, ann@example.com, GB82 WEST 1234 5698 7654 32");
    EXPECT_TRUE(revealed->map_existed);
}

// The map has two entries and the answer uses neither, so both count as paraphrased away. This is
// a count for the caller, not a failure.
TEST_F(PrivacyScrubCommands, ParaphrasedAwayPlaceholdersAreCounted) {
    ASSERT_TRUE(privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values,
                                     scrub_request("a@b.org and c@d.org"))
                    .ok());
    auto revealed =
        privacy_filter_reverse_substitute(app, app.registries().known_values, reveal_request("nothing left"));
    ASSERT_TRUE(revealed.ok());
    EXPECT_EQ(revealed->revealed_text, "nothing left");
    EXPECT_EQ(revealed->paraphrased_away_count, 2u);
    EXPECT_TRUE(fs::exists(map_file()));
}

// Without a find there is no map to keep, and even the vault folder is not created.
TEST_F(PrivacyScrubCommands, NothingFoundStoresNothing) {
    auto scrubbed = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values,
                                         scrub_request("plain words only"));
    ASSERT_TRUE(scrubbed.ok()) << scrubbed.error();
    EXPECT_EQ(scrubbed->clean_text, "plain words only");
    EXPECT_TRUE(scrubbed->category_counts.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "vault"));
}

// The size is looked at before the text: a 200 MB text is refused for its
// size at once, with or without a keyring; up to the cap, text and context
// together, it is scrubbed.
TEST_F(PrivacyScrubCommands, AHugeTextFailsBeforeItIsRead) {
    // 200 shifted left by 20 is 209715200 bytes, 25 times the cap of 8388608. Both calls below get
    // the size message although the store fails in the first one alone, so the check does not
    // depend on the key.
    const std::string huge(200u << 20, 'w');
    store.fail_with("Secret Service unavailable");
    auto no_key =
        privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, scrub_request(huge));
    ASSERT_FALSE(no_key.ok());
    EXPECT_EQ(no_key.error().rfind("The text to send is too long", 0), 0u) << no_key.error();

    store.fail_with("");
    auto too_long =
        privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, scrub_request(huge));
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(),
              "The text to send is too long to be filtered: 209715200 bytes, at most 8388608 are filtered at once. "
              "Send a shorter text.");

    std::string words;
    while (words.size() < kScrubTextCap - 10) words += "some plain words of a long passage, ";
    // The loop stops at or past the target, so this resize can only cut. The result is exactly 10
    // bytes below the cap.
    words.resize(kScrubTextCap - 10);
    auto at_cap = scrub_request(words + " a@b.org");
    at_cap.context = {"ab"};
    auto scrubbed = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, at_cap);
    ASSERT_TRUE(scrubbed.ok()) << scrubbed.error();
    EXPECT_EQ(scrubbed->pii_count, 1u);
    at_cap.context = {"abc"};
    EXPECT_FALSE(privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, at_cap).ok())
        << "the context counts too";
}

// Clean text whose map was lost could never be revealed, so a scrub that finds something but can't
// store its map has to fail as a whole. The test takes two ways there: no key, then an id that
// can't be part of a file name.
TEST_F(PrivacyScrubCommands, AMapThatCannotBeStoredFailsTheScrub) {
    store.fail_with("Secret Service unavailable");
    auto no_key =
        privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, scrub_request("a@b.org"));
    ASSERT_FALSE(no_key.ok());
    EXPECT_EQ(no_key.error(),
              "The privacy filter keeps this chat's placeholders under a key in the system keyring, which it cannot "
              "reach (roundtrip key: Secret Service unavailable). Start or unlock the keyring, then send again.");
    EXPECT_FALSE(fs::exists(map_file()));

    store.fail_with("");
    auto request = scrub_request("a@b.org");
    request.turn_id = "a/b";
    auto refused = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("io: ", 0), 0u) << refused.error();
    // The session id is just as unusable as the turn id was, but this text has nothing to replace.
    // No map is written, so the id is not an obstacle.
    request.turn_id = "x";
    request.text = "nothing";
    request.session_id = "a/b";
    EXPECT_TRUE(privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, request).ok());
    // Covers both calls above: the refused scrub left no folder behind either.
    EXPECT_FALSE(fs::exists(dir.path() / "vault"));
}

// The two model ids differ in letter case alone. The second scrub runs with the first one's map
// already on disk for the same turn, and still has to give the same answer, numbering included.
TEST_F(PrivacyScrubCommands, ASidecarModelFallsBackToTheBuiltInResult) {
    auto builtin =
        privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, scrub_request("a@b.org"));
    auto sidecar = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values,
                                        scrub_request("a@b.org", "orma_pii_builtin_v1"));
    ASSERT_TRUE(builtin.ok() && sidecar.ok());
    // Comparing the JSON covers all serialised fields at once, the hashes too.
    EXPECT_EQ(json::write_compact(*builtin), json::write_compact(*sidecar));
}

// The profile takes part in the decryption, so the wrong one gives an error rather than unrevealed
// text. The failed attempt must not remove the map, which the right profile can still open.
TEST_F(PrivacyScrubCommands, RevealUnderAnotherProfileFailsAndKeepsTheMap) {
    ASSERT_TRUE(
        privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, scrub_request("a@b.org"))
            .ok());
    auto request = reveal_request("[EMAIL_01]");
    request.profile_id = "local-other-profile";
    auto revealed = privacy_filter_reverse_substitute(app, app.registries().known_values, request);
    ASSERT_FALSE(revealed.ok());
    EXPECT_EQ(revealed.error(), "decrypt: aead failure");
    EXPECT_TRUE(fs::exists(map_file()));
}

TEST_F(PrivacyScrubCommands, ThroughTheDispatcher) {
    bridge::Dispatcher dispatcher(app);
    register_privacy_filter_commands(dispatcher, ormalux::testing::closed_endpoints());
    // The dispatcher answers through a callback; the promise turns that into a plain return value.
    // get() blocks until the callback has run, which also keeps the captured promise alive long
    // enough. A second answer would make set_value throw.
    auto call = [&](std::string name, json::Value args) {
        std::promise<bridge::Answer> answer;
        dispatcher.invoke(std::move(name), std::move(args), [&](const bridge::Answer& a) { answer.set_value(a); });
        return answer.get_future().get();
    };
    // The request carries no model and no context, so both are optional on this route.
    bridge::Answer scrubbed =
        call("privacy_filter_scrub",
             json::parse(R"({"request":{"text":"x@y.org","sessionId":"no-session","turnId":"t1","profileId":"p"}})")
                 .value());
    ASSERT_TRUE(scrubbed.ok()) << scrubbed.text();
    // rfind with position 0 is a starts-with test; the fields after the counts are left open.
    EXPECT_EQ(scrubbed.text().rfind(R"({"cleanText":"[EMAIL_01]","piiCount":1,"categoryCounts":{"EMAIL":1},)", 0), 0u)
        << scrubbed.text();
    bridge::Answer revealed =
        call("privacy_filter_reverse_substitute",
             json::parse(R"({"request":{"text":"[EMAIL_01]!","sessionId":"no-session","turnId":"t1","profileId":"p"}})")
                 .value());
    EXPECT_EQ(revealed.text(),
              R"({"revealedText":"x@y.org!","unmappedPlaceholderCount":0,"paraphrasedAwayCount":0,"mapExisted":true})");
    // turnId and profileId are absent as well, but the error names just the first missing field.
    // The error text is itself a JSON string, hence the quotes inside the expected value.
    bridge::Answer bad = call("privacy_filter_scrub", json::parse(R"({"request":{"text":"x"}})").value());
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.text(), R"("invalid args `request` for command `privacy_filter_scrub`: missing field `sessionId`")");
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
