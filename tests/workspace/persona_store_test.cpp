/*
 * Drives the persona functions through the fixture's app handle and compares their answers with
 * the files in a personas folder below a temporary directory. Some tests write through the
 * functions and read the disk back; others plant damaged, foreign or linked entries first and see
 * how the functions treat them. Since several tests depend on the folder being absent at the
 * start, the helpers must not create it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "data_folder_test.h"
#include "support/recording_app_handle.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "workspace/persona_store.h"

using namespace ormalux;
using namespace ormalux::workspace;
using records::CustomPersonaFile;
namespace fs = std::filesystem;

namespace {

class WorkspacePersonas : public ormalux::testing::DataFolderTest {
protected:
    // This only builds the path. The folder appears when a test plants a file or a persona
    // function makes it.
    fs::path dir() const { return tmp.path() / "personas"; }
};

// The values are positional, so their order must follow the fields of the struct. Quotes, a line
// feed, a backslash, non-ASCII text and an empty description are there to exercise the JSON
// writer.
CustomPersonaFile persona(std::string id) {
    return {std::move(id), "Näme \"quoted\"", "🦊", "#aa0000", "", "short", {"ans\nwer", "plan", "re\\voice"}};
}

// Turns success into "ok" and failure into its error text, so that one string comparison covers
// both and a failed check prints the actual error.
std::string persona_outcome(const Status<>& s) { return s ? "ok" : s.error(); }
// The same for results that carry a value; the value itself is dropped.
template <class T>
std::string persona_outcome(const Result<T>& r) {
    return r ? "ok" : r.error();
}

}  // namespace

TEST_F(WorkspacePersonas, PersonaFileIsWrittenIndentedWithAllKeys) {
    auto path = personas_create(app, persona("fox-1"));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (dir() / "fox-1.json").string());
    // The comparison is byte for byte: key order, two-space indent, unescaped UTF-8, the empty
    // description kept and no line feed at the end.
    EXPECT_EQ(get(*path),
              "{\n"
              "  \"id\": \"fox-1\",\n"
              "  \"displayName\": \"Näme \\\"quoted\\\"\",\n"
              "  \"icon\": \"🦊\",\n"
              "  \"colorAccent\": \"#aa0000\",\n"
              "  \"description\": \"\",\n"
              "  \"shortDescriptor\": \"short\",\n"
              "  \"prompts\": {\n"
              "    \"answerer\": \"ans\\nwer\",\n"
              "    \"planner\": \"plan\",\n"
              "    \"revoicer\": \"re\\\\voice\"\n"
              "  }\n"
              "}");
}

TEST_F(WorkspacePersonas, AnUnreadablePersonaFileIsSetAsideBeforeAnUpdate) {
    ASSERT_TRUE(personas_create(app, persona("a")));
    for (const std::string& damaged : damaged_metadata()) {
        // Clears the copy set aside in the previous round too; otherwise the list compared below
        // would hold more than this round's damaged text.
        for (const auto& e : fs::directory_iterator(dir())) fs::remove(e.path());
        put(dir() / "a.json", damaged);
        ASSERT_TRUE(personas_update(app, persona("a")));
        EXPECT_NE(get(dir() / "a.json").find("\"id\": \"a\""), std::string::npos);
        EXPECT_EQ(set_aside(dir() / "a.json"), std::vector<std::string>{damaged});
    }
}

TEST_F(WorkspacePersonas, CreateUpdateAndDeleteKeepTheirRules) {
    EXPECT_EQ(persona_outcome(personas_update(app, persona("ghost"))), "not_found");
    EXPECT_TRUE(fs::is_directory(dir()));  // update makes the folder first
    EXPECT_FALSE(fs::exists(dir() / "ghost.json"));

    ASSERT_TRUE(personas_create(app, persona("a")));
    auto second = persona("a");
    second.icon = "x";
    EXPECT_EQ(persona_outcome(personas_create(app, second)), "id_collision");
    // The refused create must leave the first persona's file as it was, so the new icon may not
    // show up yet.
    EXPECT_EQ(get(dir() / "a.json").find("\"icon\": \"x\""), std::string::npos);
    ASSERT_TRUE(personas_update(app, second));
    EXPECT_NE(get(dir() / "a.json").find("\"icon\": \"x\""), std::string::npos);

    // Deleting an unknown but valid id succeeds with the value false; only an invalid id is an
    // error.
    EXPECT_EQ(*personas_delete(app, "nobody"), false);
    EXPECT_EQ(*personas_delete(app, "a"), true);
    EXPECT_FALSE(fs::exists(dir() / "a.json"));

    for (const char* bad : {"", "UPPER", "a..b", "a:b"}) {
        // The expected error is chosen by the first character: the terminating zero of "" means
        // length, 'U' means format, and the two ids starting with 'a' fail on their inner
        // characters.
        EXPECT_EQ(persona_outcome(personas_create(app, persona(bad))), bad[0] == 0     ? "invalid_id_length"
                                                                       : bad[0] == 'U' ? "invalid_id_format"
                                                                                       : "invalid_id_chars");
        EXPECT_NE(persona_outcome(personas_delete(app, bad)), "ok");
    }
    EXPECT_EQ(persona_outcome(personas_create(app, persona(std::string(33, 'a')))), "invalid_id_length");
}

TEST_F(WorkspacePersonas, ListingKeepsLowerCaseJsonFilesOnly) {
    EXPECT_TRUE(personas_list(app)->empty());
    // Listing an absent folder gives an empty list and must not create the folder as a side
    // effect.
    EXPECT_FALSE(fs::exists(dir()));
    put(dir() / "p.json", "{\"id\":\"p\"}");
    put(dir() / "Upper.JSON", "{}");
    // A name that is nothing but ".json" has no stem and is left out of the list.
    put(dir() / ".json", "{}");
    put(dir() / "notes.txt", "x");
    fs::create_directories(dir() / "folder.json");
    put(dir() / "builtin-overrides.json", "{\"version\":1}");
    // The byte 0xff can't occur in UTF-8, so this file is skipped without failing the whole
    // listing.
    put(dir() / "bad.json", "\xff");

    // A set is used because directory iteration has no guaranteed order.
    std::set<std::pair<std::string, std::string>> got;
    auto listed = personas_list(app);
    ASSERT_TRUE(listed);
    for (const auto& e : *listed) got.insert({e.path, e.raw});
    std::set<std::pair<std::string, std::string>> want{
        {(dir() / "p.json").string(), "{\"id\":\"p\"}"},
        {(dir() / "builtin-overrides.json").string(), "{\"version\":1}"}};
    EXPECT_EQ(got, want);
}

TEST_F(WorkspacePersonas, OverridesAreKeptVerbatimAfterAParseCheck) {
    EXPECT_EQ(*personas_overrides_read(app), R"({"version":1,"overrides":{}})");
    // Pins the default text at 28 bytes, so that even an added space would be noticed.
    EXPECT_EQ(personas_overrides_read(app)->size(), 28u);
    EXPECT_FALSE(fs::exists(dir()));

    const std::string pretty = "\n  {\n  \"version\": 1,\n  \"overrides\": {}\n}\n";
    ASSERT_TRUE(personas_overrides_write(app, pretty));
    EXPECT_EQ(*personas_overrides_read(app), pretty);
    // Only the syntax is checked: an array, a number or null is accepted although none has the
    // shape of the default.
    for (const char* any : {"[1,2]", " 3 ", "null"})
        EXPECT_EQ(persona_outcome(personas_overrides_write(app, any)), "ok");

    // A known good text goes in first, so that the last check can show that the refused writes did
    // not replace it.
    ASSERT_TRUE(personas_overrides_write(app, "{\"keep\":true}"));
    for (const char* bad : {"", "{\"a\":", "{} {}"}) {
        std::string why = persona_outcome(personas_overrides_write(app, bad));
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(why.rfind("overrides JSON parse failure: ", 0), 0u) << why;
        EXPECT_NE(why.find(" at line "), std::string::npos) << why;
    }
    EXPECT_EQ(*personas_overrides_read(app), "{\"keep\":true}");
}

TEST_F(WorkspacePersonas, APersonasFolderThatIsAFileIsAReadError) {
    put(dir(), "not a folder");
    EXPECT_EQ(persona_outcome(personas_list(app)), "Failed to read personas directory: Not a directory");
}

TEST_F(WorkspacePersonas, RevealOpensOnlyThePersonasFolder) {
    // The opener is not passed to the calls, yet it records what they open, so it must exist
    // before the first folder is revealed.
    ormalux::testing::RecordingOpener opener;
    EXPECT_EQ(persona_outcome(personas_reveal_in_explorer(app, (dir() / "none.json").string())), "path_not_found");
    ASSERT_TRUE(personas_create(app, persona("fox")));
    // canonical needs an existing path, hence the create before it. It also resolves links in the
    // temporary directory's own path, so that the comparison holds where that path is a link.
    fs::path real_dir = fs::canonical(dir());

    EXPECT_EQ(persona_outcome(personas_reveal_in_explorer(app, (dir() / "fox.json").string())), "ok");
    EXPECT_EQ(persona_outcome(personas_reveal_in_explorer(app, dir().string())), "ok");
    // A persona file opens the folder that holds it, and the folder opens itself, so both calls
    // record the same path.
    EXPECT_EQ(opener.folders(), (std::vector<fs::path>{real_dir, real_dir}));

    // Anything outside the folder, also through a link or "..", opens nothing.
    put(tmp.path() / "elsewhere.sh", "#!/bin/sh\n");
    fs::create_symlink(tmp.path() / "elsewhere.sh", dir() / "link.json");
    fs::create_symlink(tmp.path() / "gone", dir() / "dangling.json");
    for (fs::path p : {tmp.path() / "elsewhere.sh", dir() / "link.json", dir() / ".." / "elsewhere.sh", tmp.path(),
                       fs::path("/etc/passwd")}) {
        EXPECT_EQ(persona_outcome(personas_reveal_in_explorer(app, p.string())), "path_outside_folder") << p;
    }
    // A link whose target is gone can't be resolved, so it counts as not found, not as outside the
    // folder.
    EXPECT_EQ(persona_outcome(personas_reveal_in_explorer(app, (dir() / "dangling.json").string())), "path_not_found");
    EXPECT_EQ(opener.folders().size(), 2u);

    opener.fail_with("No such file or directory");
    EXPECT_EQ(persona_outcome(personas_reveal_in_explorer(app, (dir() / "fox.json").string())),
              "Failed to open Explorer: No such file or directory");
}
