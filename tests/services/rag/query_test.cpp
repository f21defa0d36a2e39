/*
 * Runs rag_query end to end: a corpus is indexed through the fake runtime, a query is embedded by
 * it, and the hits are compared with the rows read straight from the database. Tests steer the
 * search by making the runtime answer with a chosen vector, often a stored chunk's own, so the
 * nearest chunk is known beforehand. The failure tests pin the order of the steps as well: the
 * corpus's meta is read first, then the query is embedded, and only then is the database opened.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rag_fixture.h"
#include "services/rag/query.h"
#include "util/utf8.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntime;
using testing::Reply;

// The queries of one test share `connections`, so a database opened by one query can still be open
// at the next; the tests that delete files underneath rely on this.
class Query : public RagTest {
protected:
    QueryConnections connections;
    Result<std::vector<records::RagHit>> query(const std::string& text, uint32_t top_k) {
        return rag_query(runtime.endpoints(), connections, data.path(), kCorpusId, text, top_k);
    }
    // The runtime answers the query with exactly `v`.
    void answer_query_with(const std::vector<float>& v) {
        // Stays in force until the same path is scripted again. Index before calling this: a
        // re-index embeds through the same path and would be given this one vector for its chunks
        // too.
        runtime.on("POST", "/api/embed", FakeRuntime::json_reply(200, FakeRuntime::embed_body({v})));
    }
    // Makes more chunks than the cap of 50. Windows are 600 characters long and start every 500,
    // so 5100 characters give starts 0, 500, ... 4500, the tenth ending exactly at 5100; six such
    // files make 60.
    void index_sixty_chunks() {
        for (int d = 0; d < 6; ++d) {
            std::string text;
            // The document and word numbers keep the chunks' texts, and with them their vectors,
            // apart.
            for (int i = 0; text.size() < 5100; ++i)
                text += "doc " + std::to_string(d) + " word " + std::to_string(i) + ". ";
            write_file(docs() / ("d" + std::to_string(d) + ".txt"), text.substr(0, 5100));  // 10 chunks each
        }
        auto r = reindex();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(r);
        ASSERT_EQ(r->chunks_added, 60u);
    }
};

TEST(QueryK, ZeroMeansOneAndFiftyIsTheCap) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {5, 5}, {50, 50}, {51, 50}, {1000, 50}};
    for (auto [top_k, k] : cases) EXPECT_EQ(query_k(top_k), k) << top_k;
}

TEST_F(Query, HitsComeNearestFirstAndMatchTheirRows) {
    index_sixty_chunks();
    // Read after indexing and sorted by chunk_id, so index 17 is just some chunk in the middle,
    // not the nearest by position.
    const auto stored = chunks();
    const StoredChunk& target = stored[17];
    std::vector<float> v(8);
    // Vectors are stored as raw 4-byte floats: 8 dimensions make 32 bytes.
    std::memcpy(v.data(), target.vector_blob.data(), 32);
    answer_query_with(v);

    auto hits = query("where is it?", 5);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 5u);
    EXPECT_EQ((*hits)[0].chunk_id, target.chunk_id);
    // Exact equality holds because the query vector is a bit-for-bit copy of the stored one, so
    // each difference is zero.
    EXPECT_EQ((*hits)[0].distance, 0.0f);
    for (size_t i = 0; i < hits->size(); ++i) {
        const auto& h = (*hits)[i];
        if (i) {
            EXPECT_LE((*hits)[i - 1].distance, h.distance);
        }
        auto row = std::find_if(stored.begin(), stored.end(), [&](auto& c) { return c.chunk_id == h.chunk_id; });
        ASSERT_NE(row, stored.end());
        EXPECT_EQ(h.doc_id, row->doc_id);
        EXPECT_EQ(h.doc_path, row->doc_path);
        EXPECT_EQ(h.text, row->text);
        EXPECT_EQ(h.char_start, row->char_start);
        EXPECT_EQ(h.char_end, row->char_end);
        std::vector<float> w(8);
        std::memcpy(w.data(), row->vector_blob.data(), 32);
        // The distance is recomputed from the stored vectors: Euclidean with the root taken, not
        // the squared sum. The tolerance absorbs the difference between float and double
        // arithmetic.
        double l2 = 0;
        for (int j = 0; j < 8; ++j) l2 += (v[j] - w[j]) * double(v[j] - w[j]);
        EXPECT_NEAR(h.distance, std::sqrt(l2), 1e-5);
    }
    // The last request is the query's; the ones before it came from indexing. The "search_query: "
    // prefix is added on the way to the runtime and is not part of the caller's text.
    auto sent = FakeRuntime::embed_inputs(runtime.requests().back());
    EXPECT_EQ(sent, std::vector<std::string>{"search_query: where is it?"});
}

// Each hit brings the document's text around it, from the windows beside it,
// counted in characters: the part of the one before that precedes it and the
// part of the one after that follows it; none past the document's ends.
TEST_F(Query, HitsBringTheTextAroundThem) {
    // "é" takes two bytes in UTF-8, so offsets counted in bytes instead of characters would cut
    // the text in the wrong place and fail the comparisons below.
    std::u32string doc;
    for (int i = 0; doc.size() < 1650; ++i) doc += U"été " + std::u32string(1, U'a' + i % 26) + U". ";
    doc.resize(1650);  // windows [0,600) [500,1100) [1000,1600) [1500,1650)
    auto utf8 = [](std::u32string_view s) {
        std::string out;
        for (char32_t c : s) append_utf8(out, c);
        return out;
    };
    write_file(docs() / "d.txt", utf8(doc));
    ASSERT_TRUE(reindex());
    const auto stored = chunks();
    ASSERT_EQ(stored.size(), 4u);
    for (const StoredChunk& c : stored) {
        std::vector<float> v(8);
        std::memcpy(v.data(), c.vector_blob.data(), 32);
        // Asking with the chunk's own vector makes it the nearest, so a top_k of 1 returns just
        // the chunk under test.
        answer_query_with(v);
        auto hits = query("q", 1);
        ASSERT_TRUE(hits) << hits.error();
        const records::RagHit& hit = hits->front();
        ASSERT_EQ(hit.chunk_id, c.chunk_id);
        const size_t start = static_cast<size_t>(c.char_start), end = static_cast<size_t>(c.char_end);
        // The window before starts 500 characters earlier, and its last 100 characters overlap
        // this one, so only the 500 up to `start` are expected. For [500,1100) that is [0,500).
        if (start == 0)
            EXPECT_FALSE(hit.before.has_value());
        else
            EXPECT_EQ(hit.before, utf8(std::u32string_view(doc).substr(start - 500, 500)));
        // The window after ends at start + 1100 or at the document's end. For [500,1100) the text
        // is [1100,1600); for [1000,1600) it is min(2100, 1650) - 1600 = 50 characters.
        if (end == doc.size())
            EXPECT_FALSE(hit.after.has_value());
        else
            EXPECT_EQ(hit.after,
                      utf8(std::u32string_view(doc).substr(end, std::min<size_t>(start + 1100, doc.size()) - end)));
    }
}

TEST_F(Query, TopKIsCapped) {
    index_sixty_chunks();
    // With 60 chunks stored, 1000 is held to 50 by the cap and not by a lack of rows.
    const std::pair<uint32_t, size_t> cases[] = {{0, 1}, {5, 5}, {1000, 50}};
    for (auto [top_k, n] : cases) {
        auto hits = query("q", top_k);
        ASSERT_TRUE(hits) << hits.error();
        EXPECT_EQ(hits->size(), n) << top_k;
    }
}

TEST_F(Query, AnEmptyCorpusAnswersNothingAndAMissingDatabaseIsRecreated) {
    auto none = query("", 5);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    // Even an empty query on an empty corpus is embedded, and what is sent is the bare prefix.
    EXPECT_EQ(FakeRuntime::embed_inputs(runtime.requests().back()), std::vector<std::string>{"search_query: "});
    // The first query may have left this database open in `connections`; the next one still has to
    // notice that the file is gone and create it anew.
    fs::remove(db_path());
    auto again = query("q", 5);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty());
    EXPECT_TRUE(fs::exists(db_path()));
}

TEST_F(Query, FailuresAndTheirTexts) {
    // No corpus: the runtime is never asked.
    auto missing = rag_query(runtime.endpoints(), connections, data.path(), "1765680000009_nonexi", "q", 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to read meta: No such file or directory");
    EXPECT_EQ(runtime.request_count("POST", "/api/embed"), 0u);

    // A vector of the wrong length is reported as an embedding error before any search, here 384
    // values against the corpus's 8.
    answer_query_with(std::vector<float>(384, 0.5f));
    EXPECT_EQ(query("q", 5).error(),
              "rag_embed_error: Embedding failed: query embedding dim mismatch: got 384 expected 8");
    runtime.on("POST", "/api/embed", Reply::with_body(500, "out of memory"));
    EXPECT_EQ(query("q", 5).error(),
              "rag_embed_error: Embedding failed: ollama embed status 500 Internal Server Error: out of memory");
    runtime.on("POST", "/api/embed", Reply::with_body(404, ""));
    EXPECT_EQ(query("q", 5).error(),
              "embed_model_not_pulled: Embedding model 'nomic-embed-text' is not pulled. Run `ollama pull "
              "nomic-embed-text` and try again.");
    auto endpoints = runtime.endpoints();
    runtime.server().stop();
    // With the file removed beforehand, a database opened by the failing query would show up as a
    // new file.
    fs::remove(db_path());
    auto down = rag_query(endpoints, connections, data.path(), kCorpusId, "q", 5);
    EXPECT_EQ(down.error(), "ollama_unreachable: Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again.");
    EXPECT_FALSE(fs::exists(db_path()));  // embedded first, opened after
}

// This process's descriptors that name a file of `folder` (a deleted file
// still open reads "<path> (deleted)").
std::vector<std::string> open_files_under(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        // Sockets and pipes have targets that are not absolute paths, so the prefix test drops
        // them. It also keeps the names ending in " (deleted)", which are the ones the test is
        // after.
        if (!ec && target.starts_with(folder.string())) out.push_back(target);
    }
    return out;
}

// Another process deletes the corpus the queries keep open: the next query,
// of this corpus or of another, lets go of its files, and this one answers
// as a corpus that is not there.
TEST_F(Query, ACorpusDeletedByAnotherProcessIsLetGoOf) {
    answer_query_with(std::vector<float>(8, 0.5f));
    const std::string other = "1765680000002_other";
    // A second corpus needs no more than its meta file; its database is created by the first
    // query.
    write_file(data.path() / "corpora" / other / "meta.json", meta_json(8));
    ASSERT_TRUE(rag_query(runtime.endpoints(), connections, data.path(), other, "q", 5));
    for (bool query_the_deleted_one : {false, true}) {
        SCOPED_TRACE(query_the_deleted_one ? "its own next query" : "another corpus's query");
        ASSERT_TRUE(query("q", 5));
        // If nothing were open at this point, the empty list expected further down would prove
        // nothing.
        ASSERT_FALSE(open_files_under(corpus()).empty());
        // What another process's delete does: the files go without this
        // process being told.
        fs::remove_all(corpus());
        if (query_the_deleted_one) {
            auto gone = query("q", 5);
            ASSERT_FALSE(gone);
            EXPECT_EQ(gone.error(), "Failed to read meta: No such file or directory");
        } else {
            ASSERT_TRUE(rag_query(runtime.endpoints(), connections, data.path(), other, "q", 5));
        }
        EXPECT_EQ(open_files_under(corpus()), std::vector<std::string>{});
        // Puts the corpus back for the second round, whose first query creates the database again.
        write_file(corpus() / "meta.json", meta_json(8));
    }
}

TEST_F(Query, ADatabaseThatCannotBeOpenedNamesTheQuery) {
    fs::remove(db_path());
    fs::create_directory(db_path());  // a folder where the file should be
    // The embedding has to succeed with the right length, or the query would fail before it
    // reached the database.
    answer_query_with(std::vector<float>(8, 0.5f));
    auto r = query("q", 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("rag_db_error: Database error during query: Failed to ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace ormalux::services::rag::test
