// Provider defaults: the file's bytes, the readings of globalDefault, the
// schema version rules, the cache's once-only load, and failures that leave
// the cache and the file as they were.
#include "services/provider_keys/defaults.h"

#include <gtest/gtest.h>

#include <memory>

#include "records/json/parse.h"
#include "records/json/scalar_text.h"
#include "support/provider_keys.h"

namespace ormalux::services::provider_keys {
namespace {

namespace fs = std::filesystem;
using records::ProviderDefaultsEntry;

// The command helpers below go through the cache, while write() and text() work on the file behind
// its back. A test that mixes them must keep in mind whether the cache has loaded yet: after a
// successful load, a change made with write() is not seen until restart().
class ProviderDefaultsTest : public testing::ProviderKeysTest {
protected:
    // The host's cache; restart() gives a fresh host's, which loads the file
    // again on its first command.
    std::unique_ptr<DefaultsCache> cache = std::make_unique<DefaultsCache>();
    void restart() { cache = std::make_unique<DefaultsCache>(); }
    fs::path file() const { return data.path() / "vault" / "provider-defaults-manifest.json"; }
    // The vault folder may not exist yet, as no command has had to create it. A failed ASSERT
    // leaves this helper and not the test.
    void write(const std::string& text) {
        fs::create_directories(file().parent_path());
        ASSERT_TRUE(write_file_atomic(file(), text).ok());
    }
    std::string text() const {
        auto t = read_file(file());
        return t ? *t : "<none>";
    }
    // Errors come back with "error " in front, so a test can compare either outcome as one string.
    std::string read(const std::string& profile) {
        auto e = provider_defaults_read(*cache, data.path(), profile);
        return e ? json::write_compact(*e) : "error " + e.error();
    }
    // The profile and scope are quoted as JSON strings, but the selection is pasted in as raw
    // JSON. This lets tests pass wrong shapes such as 5 or a bare string, and tell an explicit
    // null from a key that is left out.
    Result<ProviderDefaultsEntry> set_global(const std::string& profile, const std::string& scope,
                                             std::optional<std::string> selection) {
        // Read as the command reads its argument (a null selection is none).
        std::string text = R"({"profileId":)" + json::string_text(profile) + R"(,"scope":)" + json::string_text(scope) +
                           (selection ? ",\"selection\":" + *selection : std::string()) + "}";
        auto r = json::from_text<records::ProviderDefaultsSetGlobalRequest>(text);
        // The prefix keeps a request that does not parse apart from an error of the command
        // itself.
        if (!r) return err("request: " + r.error());
        return provider_defaults_set_global(*cache, data.path(), *r);
    }
    // No model removes the provider's item instead of storing an empty one.
    Result<ProviderDefaultsEntry> set_model(const std::string& profile, const std::string& provider,
                                            std::optional<std::string> model) {
        return provider_defaults_set_per_provider(*cache, data.path(), {profile, provider, std::move(model)});
    }
};

TEST_F(ProviderDefaultsTest, NoFileReadsAFreshEntryAndWritesNothing) {
    // The profile is named in the answer though no entry exists for it; the entry is made up for
    // the reader and the file check after it shows it is not saved.
    EXPECT_EQ(read("p1"), R"({"profileId":"p1","globalDefault":{},"perProvider":[]})");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ProviderDefaultsTest, FileBytesAfterChanges) {
    ASSERT_TRUE(set_global("p1", "chat", R"({"providerId":"claude","modelId":"m1"})").ok());
    // A selection given as an array is read by position, so ["brave_search"] is stored as an
    // object whose providerId is brave_search.
    ASSERT_TRUE(set_global("p1", "search", R"(["brave_search"])").ok());
    ASSERT_TRUE(set_model("p1", "kimi", "k1").ok());
    // There is nothing to remove, yet the change still adds an entry for the empty profile id,
    // with an empty perProvider list; it is the second entry in the bytes below.
    ASSERT_TRUE(set_model("", "deepseek", std::nullopt).ok());  // ids are not checked
    // The whole file is compared, which fixes two-space indentation, key order, empty containers
    // on one line and no line feed at the end.
    EXPECT_EQ(text(),
              "{\n"
              "  \"schemaVersion\": 2,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"profileId\": \"p1\",\n"
              "      \"globalDefault\": {\n"
              "        \"chat\": {\n"
              "          \"providerId\": \"claude\",\n"
              "          \"modelId\": \"m1\"\n"
              "        },\n"
              "        \"search\": {\n"
              "          \"providerId\": \"brave_search\"\n"
              "        }\n"
              "      },\n"
              "      \"perProvider\": [\n"
              "        {\n"
              "          \"providerId\": \"kimi\",\n"
              "          \"modelId\": \"k1\"\n"
              "        }\n"
              "      ]\n"
              "    },\n"
              "    {\n"
              "      \"profileId\": \"\",\n"
              "      \"globalDefault\": {},\n"
              "      \"perProvider\": []\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST_F(ProviderDefaultsTest, GlobalChangesTouchOnlyTheirScope) {
    ASSERT_TRUE(set_global("p", "chat", R"({"providerId":"claude","modelId":"m"})").ok());
    // A search selection keeps its providerId alone; the modelId is accepted but dropped, as the
    // answer below shows.
    ASSERT_TRUE(set_global("p", "search", R"({"providerId":"tavily_search","modelId":"ignored"})").ok());
    ASSERT_TRUE(set_model("p", "kimi", "k").ok());
    // An explicit null clears the chat scope; the search scope and the per-provider item must come
    // through unchanged.
    auto cleared = set_global("p", "chat", "null");
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ(json::write_compact(*cleared),
              R"({"profileId":"p","globalDefault":{"search":{"providerId":"tavily_search"}},)"
              R"("perProvider":[{"providerId":"kimi","modelId":"k"}]})");
    // A selection that is left out clears the scope just as null does.
    EXPECT_EQ(json::write_compact(*set_global("p", "search", std::nullopt)),
              R"({"profileId":"p","globalDefault":{},"perProvider":[{"providerId":"kimi","modelId":"k"}]})");
}

// If the file were loaded first, these calls would answer defaults_parse_failed and the unreadable
// file would be moved away. Scopes match by exact case, so "Chat" is unknown. The rows compare the
// start of the error, as what follows may be the parser's own wording.
TEST_F(ProviderDefaultsTest, GlobalChecksComeBeforeTheFileIsTouched) {
    write("not json at all");  // would fail any load
    struct Case {
        std::string scope, selection, error_prefix;
    } cases[] = {
        {"Chat", R"({"providerId":"a","modelId":"b"})", "unknown_scope:Chat"},
        {"chat", R"({"providerId":"a"})", "invalid_chat_selection:missing field `modelId`"},
        {"chat", R"("claude")", "invalid_chat_selection:"},
        {"search", "5", "invalid_search_selection:"},
    };
    for (const auto& c : cases) {
        auto r = set_global("p", c.scope, c.selection);
        ASSERT_FALSE(r.ok()) << c.scope << c.selection;
        EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    }
    // The text is still there, so none of the four refusals reached the load.
    EXPECT_EQ(text(), "not json at all");
}

TEST_F(ProviderDefaultsTest, PerProviderItemsMoveToTheEndAndTwinsCollapse) {
    // The profile appears twice and its first entry names kimi twice. These are the doubles that
    // the changes below must deal with.
    write(R"({"schemaVersion":1,"entries":[{"profileId":"p","perProvider":[)"
          R"({"providerId":"kimi","modelId":"a"},{"providerId":"claude","modelId":"c"},)"
          R"({"providerId":"kimi","modelId":"b"}]},{"profileId":"p","perProvider":[]}]})");
    // Both kimi items, a and b, are taken out and one with z is appended, so the list goes from
    // kimi, claude, kimi to claude, kimi.
    auto moved = set_model("p", "kimi", "z");
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(json::write_compact(moved->per_provider),
              R"([{"providerId":"claude","modelId":"c"},{"providerId":"kimi","modelId":"z"}])");
    EXPECT_EQ(json::write_compact(set_model("p", "claude", std::nullopt)->per_provider),
              R"([{"providerId":"kimi","modelId":"z"}])");
    // The version stays 1 through per-provider changes, becomes 2 at the first
    // global one; the second entry of the profile is kept untouched.
    EXPECT_NE(text().find("\"schemaVersion\": 1"), std::string::npos);
    // Finding the same profile line a second time shows that the save kept both entries; the
    // change itself went to the first one.
    std::string written = text();
    size_t first = written.find("\"profileId\": \"p\"");
    EXPECT_NE(written.find("\"profileId\": \"p\"", first + 1), std::string::npos);
    ASSERT_TRUE(set_global("p", "search", R"({"providerId":"b"})").ok());
    EXPECT_NE(text().find("\"schemaVersion\": 2"), std::string::npos);
}

// A flat providerId and modelId pair is read as the chat scope, and a flat object that lacks
// modelId reads as empty. Inside a scoped chat object the same lack is an error. A null scope and
// an unknown key such as x are passed over, while a value that is neither object nor null fails
// the load.
TEST_F(ProviderDefaultsTest, ReadingsOfGlobalDefault) {
    struct Case {
        std::string global_default, read;  // read: the entry's globalDefault, or the error's start
    } cases[] = {
        {"null", "{}"},
        {R"({"providerId":"claude","modelId":"m"})", R"({"chat":{"providerId":"claude","modelId":"m"}})"},
        {R"({"providerId":"claude"})", "{}"},
        {"{}", "{}"},
        {R"({"chat":null,"search":{"providerId":"b"},"x":1})", R"({"search":{"providerId":"b"}})"},
        {R"("text")", "error defaults_parse_failed:scoped_global_default: expected object or null"},
        {R"({"chat":{"providerId":"c"}})", "error defaults_parse_failed:missing field `modelId`"},
    };
    for (const auto& c : cases) {
        // Without a fresh cache, the rows after the first would be answered from the first row's
        // load and their files would never be read.
        restart();
        // The entry leaves out perProvider and the file leaves out schemaVersion; neither absence
        // may fail the load, and the list reads as empty.
        write(R"({"entries":[{"profileId":"p","globalDefault":)" + c.global_default + "}]}");
        std::string got = read("p");
        if (c.read.rfind("error ", 0) == 0) {
            EXPECT_EQ(got.rfind(c.read, 0), 0u) << c.global_default << " -> " << got;
        } else {
            EXPECT_EQ(got, R"({"profileId":"p","globalDefault":)" + c.read + R"(,"perProvider":[]})")
                << c.global_default;
        }
    }
}

TEST_F(ProviderDefaultsTest, MissingVersionReadsAsTwoAndTheFlatFormIsRewrittenScoped) {
    // A per-provider change is used on purpose: it does not raise a version by itself, so the 2
    // found below comes from how the missing version was read. The save rewrites the whole file,
    // which is how the flat pair ends up under chat.
    write(R"({"entries":[{"profileId":"p","globalDefault":{"providerId":"claude","modelId":"m"}}]})");
    ASSERT_TRUE(set_model("p", "kimi", "k").ok());
    EXPECT_NE(text().find("\"schemaVersion\": 2"), std::string::npos);
    EXPECT_NE(text().find("\"chat\": {"), std::string::npos);
}

TEST_F(ProviderDefaultsTest, EmptyOrBlankFilesFailAndStayUntilAChangeSetsThemAside) {
    // A file with no content is not the same as no file: a missing one gives a fresh entry, these
    // give a parse error. Reads leave the bytes as they were.
    for (std::string bad : {"", "   \n"}) {
        restart();
        write(bad);
        EXPECT_EQ(read("p").rfind("error defaults_parse_failed:", 0), 0u) << read("p");
        EXPECT_EQ(read("p").rfind("error defaults_parse_failed:", 0), 0u);  // tried again, not cached
        EXPECT_EQ(text(), bad);
    }
    // Carries on from the loop's last pass, with the blank file in place and nothing cached. The
    // first change still answers the parse error, but the file is gone from its path afterwards,
    // so the same call made again starts fresh and succeeds.
    auto first = set_model("p", "kimi", "k");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().rfind("defaults_parse_failed:", 0), 0u);
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(set_model("p", "kimi", "k").ok());
}

TEST_F(ProviderDefaultsTest, TheFileIsReadOnceThenTheCacheIsTheTruth) {
    // This first command loads the cache, and it has to come before the write below, or the cache
    // would read the new file.
    ASSERT_TRUE(set_model("p", "kimi", "k").ok());
    write(R"({"entries":[]})");  // another program's change is not seen...
    EXPECT_EQ(read("p"), R"({"profileId":"p","globalDefault":{},"perProvider":[{"providerId":"kimi","modelId":"k"}]})");
    ASSERT_TRUE(set_model("q", "kimi", "k").ok());  // ...and the next save overwrites it
    // A save writes out all cached entries, not just the changed one, so adding q brings p back
    // into the file.
    EXPECT_NE(text().find("\"profileId\": \"p\""), std::string::npos);
}

TEST_F(ProviderDefaultsTest, AFailedSaveLeavesTheCacheUnchanged) {
    ASSERT_TRUE(set_model("p", "kimi", "k").ok());
    fs::remove(file());
    // A directory now sits at the file's path, and a file cannot be renamed over a directory, so
    // the save fails at its last step.
    fs::create_directories(file());  // the rename over it fails
    auto failed = set_model("p", "kimi", "other");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("defaults_rename_failed:", 0), 0u) << failed.error();
    // The answer is still k and not "other", so a change reaches the cache only once its save has
    // succeeded. It also shows that the read does not go to the disk, where a directory now
    // stands.
    EXPECT_EQ(read("p"), R"({"profileId":"p","globalDefault":{},"perProvider":[{"providerId":"kimi","modelId":"k"}]})");
}

TEST_F(ProviderDefaultsTest, WithoutADataFolder) {
    // An empty path stands for a missing data folder and is answered with an error, not with a
    // fresh entry.
    EXPECT_EQ(provider_defaults_read(*cache, {}, "p").error(), "appdata_env_var_missing");
}

}  // namespace
}  // namespace ormalux::services::provider_keys
