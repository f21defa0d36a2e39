/*
 * Follows a document collection on disk through creation, listing, update, deletion, reveal and
 * scan, after checking the id and meta parsing by themselves. A collection is a folder under
 * "corpora", named by its id, with docs, corpus.db and meta.json inside. The Corpora tests call
 * the functions with the data folder of their fixture and then look at the files directly.
 * Creation comes first: update, delete and reveal refuse an id that has no folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "rag_fixture.h"
#include "support/recording_opener.h"
#include "util/files.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;

// Returns what the command writes to standard output. The exit status is dropped and a failed
// popen gives an empty string, so a caller can judge only by the text.
std::string run(const std::string& command) {
    std::string out;
    // pclose is the deleter, so the pipe is closed on return; unique_ptr skips it when popen
    // returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
    return out;
}

TEST(CorpusIds, LengthThenCharacters) {
    struct Case {
        std::string id;
        std::string error;  // empty: accepted
    };
    // Lengths from 12 to 48 bytes pass, and the length is checked before the characters. The ids
    // with bad characters are therefore all 12 bytes long, to get past the first check.
    const Case cases[] = {
        {"abcdefghijk", "invalid_corpus_id: length 11 out of range"},
        {std::string(49, 'a'), "invalid_corpus_id: length 49 out of range"},
        {"abcdefghijkl", ""},
        {std::string(48, '_'), ""},
        {"1765680000000_k3v9qa", ""},
        {"ABCDEFGHIJKL", "invalid_corpus_id: invalid characters"},
        {"abcdefghij.k", "invalid_corpus_id: invalid characters"},
        {"abcdef/ghijk", "invalid_corpus_id: invalid characters"},
        {"éééééé", "invalid_corpus_id: invalid characters"},  // 12 bytes, six characters
        {"", "invalid_corpus_id: length 0 out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = validate_corpus_id(c.id);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.id);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            // Building the path applies the id check too, so an id with a slash or a dot gives an
            // error, not a path.
            EXPECT_FALSE(corpus_dir("/data", c.id));
        }
    }
}

TEST(CorpusMeta, EmbedDimIsANonNegativeIntegerThatFits32Bits) {
    struct Case {
        std::string meta;
        std::string error;  // empty: 768
    };
    // Only a JSON integer counts, so 768.0 and 7.68e2 are refused despite their equal value. The
    // last number is 2^32 + 768: cut to 32 bits it would read as 768 and pass unnoticed, so the
    // range has to be checked before narrowing.
    const Case cases[] = {
        {R"({"embedDim":768})", ""},
        {R"({"title":"x","embedDim":768,"embedModel":"m"})", ""},
        {R"({"embedDim":768.0})", "invalid_meta_json: missing embedDim"},
        {R"({"embedDim":7.68e2})", "invalid_meta_json: missing embedDim"},
        {R"({"embedDim":-768})", "invalid_meta_json: missing embedDim"},
        {R"({"embedDim":"768"})", "invalid_meta_json: missing embedDim"},
        {R"({"embedDim":null})", "invalid_meta_json: missing embedDim"},
        {R"({})", "invalid_meta_json: missing embedDim"},
        {R"([768])", "invalid_meta_json: missing embedDim"},
        {R"({"embedDim":4294968064})", "invalid_meta_json: embedDim 4294968064 out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        auto r = read_meta_embed_dim(c.meta);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, 768u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    auto broken = read_meta_embed_dim("{\"embedDim\":");
    ASSERT_FALSE(broken);
    // Only the prefix is fixed here, as the rest describes the syntax error. It must differ from
    // the missing-field message, so that broken JSON can be told from a valid text without the
    // field.
    EXPECT_EQ(broken.error().rfind("invalid_meta_json: ", 0), 0u);
    EXPECT_NE(broken.error(), "invalid_meta_json: missing embedDim");
}

TEST(CorpusMeta, EmbedModelIsAnyString) {
    EXPECT_EQ(*read_meta_embed_model(R"({"embedModel":"nomic-embed-text"})"), "nomic-embed-text");
    // An empty name counts as present; only a missing field or another type is an error.
    EXPECT_EQ(*read_meta_embed_model(R"({"embedModel":""})"), "");
    EXPECT_EQ(read_meta_embed_model(R"({"embedModel":5})").error(), "invalid_meta_json: missing embedModel");
    EXPECT_EQ(read_meta_embed_model(R"({"embedDim":5})").error(), "invalid_meta_json: missing embedModel");
}

class Corpora : public ::testing::Test {
protected:
    // Creating a collection makes a vec0 table, so the extension has to be registered before a
    // test body runs.
    void SetUp() override { ASSERT_TRUE(register_vector_extension()); }
    fs::path root() const { return data.path() / "corpora"; }
    testing::TempDir data;
};

TEST_F(Corpora, ListingBeforeAnyCorpusCreatesNothingAndInitCreatesTheRoot) {
    auto empty = rag_list_corpora(data.path());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    // Listing only reads: a missing root means an empty list, and the folder is not made on the
    // way.
    EXPECT_FALSE(fs::exists(root()));
    auto made = rag_init_dir(data.path());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, root().string());
    EXPECT_TRUE(fs::is_directory(root()));
    EXPECT_TRUE(rag_init_dir(data.path()));  // an existing root is fine
}

// A meta file that is not UTF-8 still lists its collection (its text made
// UTF-8), so that the page can say it is damaged instead of losing it.
TEST_F(Corpora, ListingShowsOnlyFoldersWithAValidIdAndAMetaFile) {
    const std::string meta = meta_json(768);
    ASSERT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta));
    // "Notes" and "tmp" have a meta file but are too short to be ids. The entries after them have
    // valid ids and differ in what lies behind the name.
    write_file(root() / "Notes" / "meta.json", meta);
    write_file(root() / "tmp" / "meta.json", meta);
    write_file(root() / "1765680000001_aaaaaa", "a file, not a folder");
    fs::create_directories(root() / "1765680000002_nometa");
    write_file(root() / "1765680000003_badutf" / "meta.json", "{\"title\":\"\xff\"}");
    fs::create_directories(data.path() / "elsewhere");
    write_file(data.path() / "elsewhere" / "meta.json", "{}");
    // A link to a folder is followed and listed under the link's own name, with the meta text of
    // its target.
    fs::create_directory_symlink(data.path() / "elsewhere", root() / "1765680000004_linked");

    auto list = rag_list_corpora(data.path());
    ASSERT_TRUE(list) << list.error();
    std::map<std::string, std::string> got;
    // Collected in a map because the order of the listing is not part of this check.
    for (const auto& e : *list) got[e.id] = e.meta_raw;
    // The lone byte FF comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD.
    // The other texts are unchanged.
    EXPECT_EQ(got, (std::map<std::string, std::string>{{kCorpusId, meta},
                                                       {"1765680000003_badutf", "{\"title\":\"\xEF\xBF\xBD\"}"},
                                                       {"1765680000004_linked", "{}"}}));
}

TEST_F(Corpora, CreateChecksMetaBeforeCreatingAnything) {
    auto r = rag_create_corpus(data.path(), kCorpusId, "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid_meta_json: missing embedDim");
    EXPECT_FALSE(fs::exists(root() / kCorpusId));
    // So the id stays free for a good call.
    EXPECT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta_json(768)));
    // A second creation is refused even with the same meta text, so it cannot overwrite a
    // collection.
    EXPECT_EQ(rag_create_corpus(data.path(), kCorpusId, meta_json(768)).error(), "corpus_already_exists");
    EXPECT_EQ(rag_create_corpus(data.path(), "BAD", meta_json(768)).error(),
              "invalid_corpus_id: length 3 out of range");
}

TEST_F(Corpora, CreateWritesTheSchemaAndTheMetaTextByteForByte) {
    // The uneven spaces, the line break and the unsorted keys would not survive parsing and
    // writing the JSON again, so equality shows that the text itself is stored.
    const std::string meta = "{ \"embedDim\" : 768,\n  \"zeta\": 1, \"alpha\": \"é\" }";
    ASSERT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta));
    const fs::path dir = root() / kCorpusId;
    EXPECT_TRUE(fs::is_directory(dir / "docs"));
    EXPECT_EQ(*read_file(dir / "meta.json"), meta);

    // The sqlite3 shell with the same extension shows the exact schema.
    auto exe = executable_dir();
    ASSERT_TRUE(exe);
    // The shell needs the extension to open the virtual table, and it is loaded from beside the
    // test executable. Errors are merged into the output, so a failed check prints them with the
    // schema.
    std::string schema = run("sqlite3 " + (dir / "corpus.db").string() + " '.load " + (*exe / "vec0").string() +
                             "' '.schema chunks' '.schema docs' '.schema chunks_vec' 2>&1");
    EXPECT_NE(schema.find("CREATE TABLE chunks (\n"
                          "  chunk_id TEXT PRIMARY KEY,\n"
                          "  doc_id TEXT NOT NULL,\n"
                          "  doc_path TEXT NOT NULL,\n"
                          "  chunk_ix INTEGER NOT NULL,\n"
                          "  text TEXT NOT NULL,\n"
                          "  char_start INTEGER NOT NULL,\n"
                          "  char_end INTEGER NOT NULL,\n"
                          "  created_at TEXT NOT NULL\n"
                          ");\n"
                          "CREATE INDEX idx_chunks_doc ON chunks(doc_id);"),
              std::string::npos)
        << schema;
    EXPECT_NE(schema.find("CREATE TABLE docs (\n"
                          "  doc_id TEXT PRIMARY KEY,\n"
                          "  rel_path TEXT NOT NULL UNIQUE,\n"
                          "  content_hash TEXT NOT NULL,\n"
                          "  bytes INTEGER NOT NULL,\n"
                          "  indexed_at TEXT NOT NULL\n"
                          ");"),
              std::string::npos)
        << schema;
    // The vector width is taken from embedDim in the meta text, which is why creation cannot do
    // without that field.
    EXPECT_NE(schema.find("CREATE VIRTUAL TABLE chunks_vec USING vec0(chunk_id TEXT PRIMARY KEY, "
                          "embedding FLOAT[768])"),
              std::string::npos)
        << schema;
}

// A collection's settings the program cannot read are kept beside, byte for
// byte, before the new ones replace them.
TEST_F(Corpora, AnUnreadableMetaIsSetAsideBeforeAnUpdate) {
    ASSERT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta_json(768)));
    const fs::path meta = root() / kCorpusId / "meta.json";
    // Finds the copies by the start of their name, since the part after it is not fixed.
    auto aside = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(meta.parent_path()))
            if (e.path().filename().string().rfind("meta.json.corrupt-", 0) == 0) out.push_back(e.path());
        return out;
    };
    // The first text is cut off in the middle. The second has complete JSON structure but holds a
    // byte that is not UTF-8, which also makes it unreadable.
    for (const std::string damaged : {"{\"embedDim\":76", "{\"name\":\"Con\xfftracts\",\"embedDim\":768}"}) {
        // Copies from the previous round are removed, so the count of one below belongs to this
        // round.
        for (const fs::path& p : aside()) fs::remove(p);
        // Written straight to the file, so that the damage is already there when the update runs.
        ASSERT_TRUE(write_file_atomic(meta, damaged));
        ASSERT_TRUE(rag_update_meta(data.path(), kCorpusId, meta_json(768)));
        EXPECT_EQ(*read_file(meta), meta_json(768));
        ASSERT_EQ(aside().size(), 1u);
        EXPECT_EQ(*read_file(aside()[0]), damaged);
    }
}

TEST_F(Corpora, UpdateReplacesAnyTextOfAnExistingCorpusOnly) {
    // The refused update must not leave a folder behind, or the id would be taken for the creation
    // that follows.
    EXPECT_EQ(rag_update_meta(data.path(), kCorpusId, "{}").error(), "corpus_not_found");
    EXPECT_FALSE(fs::exists(root() / kCorpusId));
    ASSERT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta_json(768)));
    // Unlike creation, an update does not check the text, so even one without embedDim is stored
    // as given.
    ASSERT_TRUE(rag_update_meta(data.path(), kCorpusId, "not even JSON"));
    EXPECT_EQ(*read_file(root() / kCorpusId / "meta.json"), "not even JSON");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root() / kCorpusId)) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    // No set-aside copy appears either, because the meta text that was replaced could be read.
    EXPECT_EQ(names, (std::vector<std::string>{"corpus.db", "docs", "meta.json"}));  // no temporary left
}

TEST_F(Corpora, DeleteRemovesTheUsersDocumentsToo) {
    EXPECT_EQ(rag_delete_corpus(data.path(), kCorpusId).error(), "corpus_not_found");
    ASSERT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta_json(768)));
    // A file in a subfolder makes the deletion work through the whole tree; a plain remove fails
    // on a folder that is not empty.
    write_file(root() / kCorpusId / "docs" / "sub" / "notes.txt", "mine");
    ASSERT_TRUE(rag_delete_corpus(data.path(), kCorpusId));
    EXPECT_FALSE(fs::exists(root() / kCorpusId));
}

TEST_F(Corpora, RevealHandsTheDocsFolderToTheOpener) {
    testing::RecordingOpener opener;
    EXPECT_EQ(rag_reveal_in_explorer(data.path(), kCorpusId).error(), "corpus_not_found");
    ASSERT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta_json(768)));
    ASSERT_TRUE(rag_reveal_in_explorer(data.path(), kCorpusId));
    // Exactly one folder is recorded, so the call refused above did not reach the opener.
    EXPECT_EQ(opener.folders(), std::vector<fs::path>{root() / kCorpusId / "docs"});
    // From here the opener reports this text, which the caller gets behind a fixed prefix.
    opener.fail_with("No such file or directory");
    EXPECT_EQ(rag_reveal_in_explorer(data.path(), kCorpusId).error(),
              "Failed to open Explorer: No such file or directory");
}

TEST_F(Corpora, ScanWithoutACorpusOrWithoutADatabase) {
    auto none = rag_scan_docs(data.path(), kCorpusId);
    ASSERT_FALSE(none);
    // Scanning reads the meta file first, so a missing collection shows up as a read error and not
    // as corpus_not_found.
    EXPECT_EQ(none.error(), "Failed to read meta: No such file or directory");

    ASSERT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta_json(8)));
    write_file(root() / kCorpusId / "docs" / "a.txt", "alpha");
    // With meta and documents still in place, the scan goes on and makes a new database. That one
    // knows no documents, so a.txt is reported as not indexed.
    fs::remove(root() / kCorpusId / "corpus.db");
    auto docs = rag_scan_docs(data.path(), kCorpusId);
    ASSERT_TRUE(docs) << docs.error();
    ASSERT_EQ(docs->size(), 1u);
    EXPECT_FALSE((*docs)[0].indexed);
    EXPECT_TRUE(fs::exists(root() / kCorpusId / "corpus.db"));
}

}  // namespace
}  // namespace ormalux::services::rag::test
