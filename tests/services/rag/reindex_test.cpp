/*
 * Runs the re-index over a corpus folder against a fake embedding runtime and checks the returned
 * statistics, the progress events and the rows left in the database. A typical test writes files,
 * runs, changes a file or the runtime's embedding handler, and runs again, so the second run's
 * figures show what the first one recorded. Expected numbers rest on chunks of 600 characters that
 * start 500 apart and on requests of up to 32 chunks. Two tests hold a run inside its embedding
 * request with promises to see what is refused meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "rag_fixture.h"
#include "services/rag/chunk.h"
#include "util/hash.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;
using records::RagEmbedProgress;
using testing::FakeRuntime;
using testing::Reply;

// Gives n letters without blanks, so the length alone sets the chunk count. Stepping by 7 passes
// through all 26 letters before repeating (a, h, o, v, c and so on). As 500 leaves 6 on division
// by 26, neighbouring chunks start at different letters, but chunk 13 repeats chunk 0, since 13 *
// 6 = 78 is three full rounds.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7) % 26);
    return s;
}

class Reindex : public RagTest {
protected:
    size_t embeds() const { return runtime.request_count("POST", "/api/embed"); }
    // Turns a failed run into a test failure. ASSERT_TRUE needs a function returning void, so a
    // failed run yields default statistics instead, and the caller's checks go on without reading
    // a missing value.
    records::RagReindexStats ok_run(std::vector<RagEmbedProgress>* events = nullptr) {
        auto r = reindex(events);
        EXPECT_TRUE(r) << (r ? "" : rag_error_to_text(r.error()));
        return r ? *r : records::RagReindexStats{};
    }
};

TEST_F(Reindex, ANewFileIsChunkedEmbeddedAndStored) {
    // One character more than two chunks cover: they span 0 to 600 and 500 to 1100, so a third
    // starts at 1000 and holds the last 101.
    write_file(docs() / "notes.txt", letters(1101));
    std::vector<RagEmbedProgress> events;
    auto s = ok_run(&events);
    EXPECT_EQ(s.docs_scanned, 1u);
    EXPECT_EQ(s.docs_changed, 1u);
    EXPECT_EQ(s.chunks_added, 3u);
    EXPECT_EQ(s.embed_failures, 0u);
    EXPECT_EQ(events, (std::vector<RagEmbedProgress>{{1, 1, 3}}));
    ASSERT_EQ(embeds(), 1u);  // three inputs, one batch
    auto inputs = FakeRuntime::embed_inputs(runtime.requests().back());
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[2], "search_document: " + letters(1101).substr(1000));

    const std::string doc_id = sha256_hex("notes.txt");
    auto stored = chunks();
    ASSERT_EQ(stored.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].chunk_id, doc_id + "_" + std::to_string(i));
        EXPECT_EQ(stored[i].chunk_ix, i);
        EXPECT_EQ(stored[i].char_start, 500 * i);
        EXPECT_EQ(stored[i].doc_path, "notes.txt");
        // The fake vector is computed from the input, prefix included, so a match shows that the
        // vector was stored with the chunk it was made from.
        EXPECT_EQ(stored[i].vector_blob, embedding_to_blob(FakeRuntime::embed_vector(inputs[i], 8)));
    }
    EXPECT_EQ(count("SELECT count(*) FROM docs WHERE rel_path = 'notes.txt'"), 1);
}

TEST_F(Reindex, UnchangedFilesAreLeftAloneButStillReported) {
    write_file(docs() / "a.txt", "alpha");
    write_file(docs() / "b.md", "beta");
    ok_run();
    const size_t before = embeds();
    const auto rows = chunks();
    std::vector<RagEmbedProgress> events;
    auto s = ok_run(&events);
    EXPECT_EQ(embeds(), before);
    EXPECT_EQ(s.docs_scanned, 2u);
    // The counters are unsigned and cannot cancel out, so a zero sum means five zeros.
    EXPECT_EQ(s.docs_changed + s.docs_removed + s.chunks_added + s.chunks_removed + s.embed_failures, 0u);
    EXPECT_TRUE(s.file_errors.empty());
    EXPECT_EQ(events, (std::vector<RagEmbedProgress>{{1, 2, 0}, {2, 2, 0}}));
    EXPECT_EQ(chunks(), rows);
}

// Three fates in one run: keep.txt stays at one chunk, edit.txt goes from two (700 characters) to
// one, and gone.txt takes its three (1200 characters) with it.
TEST_F(Reindex, AChangedFileIsReembeddedAndARemovedOneLeavesTheIndex) {
    write_file(docs() / "keep.txt", "keep");
    write_file(docs() / "edit.txt", letters(700));
    write_file(docs() / "gone.txt", letters(1200));
    ok_run();
    write_file(docs() / "edit.txt", "short now");
    fs::remove(docs() / "gone.txt");
    auto s = ok_run();
    EXPECT_EQ(s.docs_scanned, 2u);
    EXPECT_EQ(s.docs_removed, 1u);
    EXPECT_EQ(s.docs_changed, 1u);
    EXPECT_EQ(s.chunks_removed, 3u + 2u);  // gone.txt's three, edit.txt's earlier two
    EXPECT_EQ(s.chunks_added, 1u);
    EXPECT_EQ(count("SELECT count(*) FROM chunks"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 2);
}

TEST_F(Reindex, AnEmptyOrMissingDocsFolderRemovesEverything) {
    // 601 characters are the shortest text that needs two chunks, so three files give six.
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(docs() / n, letters(601));
    ok_run();
    fs::remove_all(docs());
    std::vector<RagEmbedProgress> events;
    auto s = ok_run(&events);
    EXPECT_EQ(s.docs_scanned, 0u);
    EXPECT_EQ(s.docs_removed, 3u);
    EXPECT_EQ(s.chunks_removed, 6u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 0);
}

TEST_F(Reindex, AFailedBatchIsCountedAndTheDocumentRetriedNextRun) {
    // The first chunk takes 600 characters and 39 * 500 more add one chunk each, giving a request
    // of 32 and one of 8.
    write_file(docs() / "long.txt", letters(600 + 39 * 500));  // 40 chunks
    size_t calls = 0;
    runtime.on("POST", "/api/embed", [&](const testing::RecordedRequest& req) {
        // Status 500 costs only the batch it answers and the run goes on, unlike the replies in
        // TheRuntimeGoingAwayOrLackingTheModelEndsTheRun.
        if (calls++ == 0) return Reply::with_body(500, "the runner crashed");
        std::vector<std::vector<float>> v;
        for (const auto& in : FakeRuntime::embed_inputs(req)) v.push_back(FakeRuntime::embed_vector(in, 8));
        return FakeRuntime::json_reply(200, FakeRuntime::embed_body(v));
    });
    auto s = ok_run();
    EXPECT_EQ(s.embed_failures, 32u);
    EXPECT_EQ(s.chunks_added, 8u);
    EXPECT_EQ(s.docs_changed, 1u);
    auto stored = chunks();
    ASSERT_EQ(stored.size(), 8u);
    std::sort(stored.begin(), stored.end(), [](auto& a, auto& b) { return a.chunk_ix < b.chunk_ix; });
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(stored[i].chunk_ix, i);  // no gap after the failed batch
        // Numbering closes the gap, but positions still refer to the file: the first stored chunk
        // is the 33rd of the text, at 32 * 500 = 16000.
        EXPECT_EQ(stored[i].char_start, 16000 + 500 * i);
    }
    // Not recorded as indexed, so the next run embeds the whole document.
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 0);
    // The eight rows left by the incomplete run are replaced rather than added to, so 40 chunks
    // remain and not 48.
    auto again = ok_run();
    EXPECT_EQ(again.chunks_removed, 8u);
    EXPECT_EQ(again.chunks_added, 40u);
    EXPECT_EQ(again.embed_failures, 0u);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
    EXPECT_EQ(ok_run().chunks_added, 0u);
}

// Small documents share requests of up to 32 inputs; each keeps its own
// rows, its chunk ids from _0 and its docs row. A shared request that fails
// fails every document it carried a piece of, and only those are retried.
TEST_F(Reindex, DocumentsShareEmbeddingRequests) {
    // 70 notes of one chunk each and the 40 chunks of long.txt make 110 inputs: three requests of
    // 32 and a last one of 14.
    for (int i = 0; i < 70; ++i)
        write_file(docs() / ("note" + std::to_string(i) + ".txt"), "note " + std::to_string(i));
    write_file(docs() / "long.txt", letters(600 + 39 * 500));  // 40 chunks
    size_t calls = 0;
    std::set<std::string> failed_docs;  // the texts of the failed request's inputs
    runtime.on("POST", "/api/embed", [&](const testing::RecordedRequest& req) {
        auto inputs = FakeRuntime::embed_inputs(req);
        // Which documents the second request carries depends on the order in which they are
        // listed. Its inputs are therefore collected, and the expectations below are derived from
        // them instead of being fixed numbers.
        if (calls++ == 1) {
            failed_docs.insert(inputs.begin(), inputs.end());
            return Reply::with_body(500, "the runner crashed");
        }
        std::vector<std::vector<float>> v;
        for (const auto& in : inputs) v.push_back(FakeRuntime::embed_vector(in, 8));
        return FakeRuntime::json_reply(200, FakeRuntime::embed_body(v));
    });
    auto s = ok_run();
    const auto requests = runtime.requests();
    std::vector<size_t> sizes;
    for (const auto& r : requests)
        if (r.path == "/api/embed") sizes.push_back(FakeRuntime::embed_inputs(r).size());
    EXPECT_EQ(sizes, (std::vector<size_t>{32, 32, 32, 14}));  // 110 chunks
    EXPECT_EQ(s.docs_changed, 71u);
    EXPECT_EQ(s.embed_failures, 32u);
    EXPECT_EQ(s.chunks_added, 110u - 32u);

    // A document is recorded only when none of its pieces failed.
    std::set<std::string> hit_paths;
    // long.txt is left out because its texts recur every 13 chunks, so a text that failed may also
    // stand stored from another request.
    for (const auto& c : chunks())
        if (c.doc_path != "long.txt" && failed_docs.count("search_document: " + c.text)) hit_paths.insert(c.doc_path);
    const auto texts_failed = [&](const std::string& text) {
        return failed_docs.count("search_document: " + text) > 0;
    };
    int64_t want_docs = 0;
    for (int i = 0; i < 70; ++i) want_docs += !texts_failed("note " + std::to_string(i));
    // An input that does not start like a note must come from long.txt, whose text has no blanks.
    // With position 0, rfind tests the start only.
    const bool long_failed = std::any_of(failed_docs.begin(), failed_docs.end(), [](const std::string& in) {
        return in.rfind("search_document: note ", 0) != 0;
    });
    want_docs += !long_failed;
    // For example, if the failed request carried 20 notes and 12 chunks of long.txt, 70 - 20 = 50
    // rows stand, and long.txt has none although 28 of its chunks are stored.
    EXPECT_EQ(count("SELECT count(*) FROM docs"), want_docs);
    EXPECT_TRUE(hit_paths.empty());  // no failed note was stored (long.txt repeats its texts)

    auto again = ok_run();
    // Only documents without a docs row are taken up again, 21 in that example.
    EXPECT_EQ(again.docs_changed, static_cast<uint32_t>(71 - want_docs));
    EXPECT_EQ(again.embed_failures, 0u);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 71);
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 110);
    for (const auto& c : chunks()) {
        // Rows from both runs must agree in id, path and vector, which shows that nothing was
        // swapped between documents sharing a request.
        EXPECT_EQ(c.chunk_id, c.doc_id + "_" + std::to_string(c.chunk_ix));
        EXPECT_EQ(c.doc_id, sha256_hex(c.doc_path));
        EXPECT_EQ(c.vector_blob, embedding_to_blob(FakeRuntime::embed_vector("search_document: " + c.text, 8)));
    }
    EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE doc_path = 'long.txt'"), 40);
    EXPECT_EQ(count("SELECT max(chunk_ix) FROM chunks WHERE doc_path = 'long.txt'"), 39);
}

TEST_F(Reindex, ALetterCaseRenameIsANewDocument) {
    write_file(docs() / "report.txt", "r");
    ok_run();
    // The content is unchanged, but the id is a hash of the path, letter case included, so one
    // document goes and another comes.
    fs::rename(docs() / "report.txt", docs() / "Report.txt");
    auto s = ok_run();
    EXPECT_EQ(s.docs_removed, 1u);
    EXPECT_EQ(s.docs_changed, 1u);
    EXPECT_EQ(chunks().at(0).doc_path, "Report.txt");
}

TEST_F(Reindex, AFileThatCannotBeReadIsReportedAndTheRunGoesOn) {
    write_file(docs() / "a.txt", "a");
    write_file(docs() / "b.doc.pdf", "%PDF-not really");
    write_file(docs() / "c.txt", "c");
    fs::create_symlink(docs() / "nowhere.txt", docs() / "d.txt");
    std::vector<RagEmbedProgress> events;
    auto s = ok_run(&events);
    EXPECT_EQ(s.docs_scanned, 4u);
    EXPECT_EQ(s.docs_changed, 2u);
    ASSERT_EQ(s.file_errors.size(), 2u);
    // An unreadable document adds one to this counter, which for a failed request counts the
    // chunks it carried.
    EXPECT_EQ(s.embed_failures, 2u);
    std::map<std::string, std::string> reasons;
    for (const auto& e : s.file_errors) reasons[e.rel_path] = e.reason;
    EXPECT_TRUE(reasons.count("b.doc.pdf"));
    EXPECT_EQ(reasons["d.txt"], "metadata failed for " + (docs() / "d.txt").string() + ": No such file or directory");
    ASSERT_EQ(events.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(events[i].doc_index, i + 1);
}

TEST_F(Reindex, AFileThatBecomesEmptyLosesItsChunksWithoutARequest) {
    write_file(docs() / "a.txt", letters(900));
    ok_run();
    const size_t before = embeds();
    write_file(docs() / "a.txt", "");
    auto s = ok_run();
    // An empty text has no chunks, so there is nothing to embed. The two old chunks go, yet a docs
    // row remains to record the empty file.
    EXPECT_EQ(embeds(), before);
    EXPECT_EQ(s.docs_changed, 1u);
    EXPECT_EQ(s.chunks_removed, 2u);
    EXPECT_EQ(count("SELECT count(*) FROM chunks"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
}

TEST_F(Reindex, ARuntimeThatIsDownCreatesNothing) {
    fs::remove(db_path());
    write_file(docs() / "a.txt", "a");
    // The run must notice this before it creates the database or reports a document. The database
    // was deleted above so that the exists check can only find a new one.
    runtime.server().stop();
    std::vector<RagEmbedProgress> events;
    auto r = reindex(&events);
    ASSERT_FALSE(r);
    EXPECT_EQ(rag_error_to_text(r.error()),
              "ollama_unreachable: Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again.");
    EXPECT_FALSE(fs::exists(db_path()));
    EXPECT_TRUE(events.empty());
}

TEST_F(Reindex, TagsAnsweringAnErrorStillCountsAsReachable) {
    runtime.on("GET", "/api/tags", Reply::with_body(500, "busy"));
    write_file(docs() / "a.txt", "a");
    EXPECT_EQ(ok_run().chunks_added, 1u);
}

TEST_F(Reindex, TheRuntimeGoingAwayOrLackingTheModelEndsTheRun) {
    struct Case {
        Reply reply;
        std::string text;
    };
    // An empty raw reply holds no HTTP response and is reported like a runtime that was never
    // reached, while a 404 is read as the missing model.
    const Case cases[] = {
        {Reply::raw(""), "ollama_unreachable: Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again."},
        {FakeRuntime::json_reply(404, R"({"error":"model not found"})"),
         "embed_model_not_pulled: Embedding model 'nomic-embed-text' is not pulled. Run `ollama pull "
         "nomic-embed-text` and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both cases share one corpus, so the folder is reset, and the next run drops the
        // second.txt of the case before. That run also relies on the working handler installed at
        // the end of the loop.
        fs::remove_all(docs());
        write_file(docs() / "first.txt", "first");
        ok_run();
        write_file(docs() / "first.txt", "first, changed");
        write_file(docs() / "second.txt", "second");
        runtime.on("POST", "/api/embed", c.reply);
        std::vector<RagEmbedProgress> events;
        auto r = reindex(&events);
        ASSERT_FALSE(r);
        EXPECT_EQ(rag_error_to_text(r.error()), c.text);
        EXPECT_LE(events.size(), 1u);  // no event for the document under way
        // Once the runtime is back, the interrupted document is handled again.
        runtime.on("POST", "/api/embed", [](const testing::RecordedRequest& req) {
            std::vector<std::vector<float>> v;
            for (const auto& in : FakeRuntime::embed_inputs(req)) v.push_back(FakeRuntime::embed_vector(in, 8));
            return FakeRuntime::json_reply(200, FakeRuntime::embed_body(v));
        });
        auto s = ok_run();
        EXPECT_EQ(s.docs_changed, 2u);
        EXPECT_EQ(count("SELECT count(*) FROM chunks"), 2);
    }
}

// A changed document whose chunks take two requests, the second of which
// finds the runtime gone: the run ends, and the document keeps its earlier
// rows, neither of its versions half there.
TEST_F(Reindex, ARunEndingInsideADocumentOfTwoRequestsLeavesItAsItWas) {
    // 5100 is 600 + 9 * 500, and 25100 below is 600 + 49 * 500, which is sent as 32 and then 18
    // chunks.
    write_file(docs() / "long.txt", letters(5100));  // 10 chunks, one request
    ok_run();
    const auto before = chunks();
    ASSERT_EQ(before.size(), 10u);
    write_file(docs() / "long.txt", letters(25100));  // 50 chunks, two requests
    std::atomic<int> asked{0};
    runtime.on("POST", "/api/embed", [&](const testing::RecordedRequest& req) {
        if (asked++ > 0) return Reply::raw("");
        std::vector<std::vector<float>> v;
        for (const auto& in : FakeRuntime::embed_inputs(req)) v.push_back(FakeRuntime::embed_vector(in, 8));
        return FakeRuntime::json_reply(200, FakeRuntime::embed_body(v));
    });
    auto r = reindex();
    ASSERT_FALSE(r);
    EXPECT_STREQ(rag_error_code(r.error()), rag_error_code(RagError::unreachable()));
    // Old rows may go only once the whole new version can replace them. Removing them at the first
    // reply would fail this check.
    EXPECT_EQ(chunks(), before);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
}

TEST_F(Reindex, OneRunPerCorpusAtATime) {
    write_file(docs() / "a.txt", "a");
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    runtime.on("POST", "/api/embed", [&](const testing::RecordedRequest& req) {
        // A promise can be set only once, so this handler relies on a single request, which the
        // one-chunk file ensures. A second call would throw.
        entered.set_value();
        released.wait();
        return FakeRuntime::json_reply(200, FakeRuntime::embed_body({FakeRuntime::embed_vector("x", 8)}));
    });
    auto first = std::async(std::launch::async, [&] { return reindex(); });
    // From here on the first run is known to be inside its request and to hold the corpus.
    entered.get_future().wait();
    auto second = reindex();
    // Released before the checks: a failing ASSERT would return, and the future from std::async
    // would wait in its destructor for a run still held in the handler.
    release.set_value();
    ASSERT_FALSE(second);
    EXPECT_EQ(rag_error_to_text(second.error()),
              "reindex_already_running: A re-index of this corpus is already running.");
    // The corpus is free only after get() has seen the run end. The last re-index finds a.txt
    // unchanged and so does not call the handler again.
    auto r = first.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chunks_added, 1u);
    EXPECT_TRUE(reindex());  // the lock went with the run
}

TEST_F(Reindex, TheCorpusIsNotDeletedUnderItsOwnRun) {
    write_file(docs() / "a.txt", "a");
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    runtime.on("POST", "/api/embed", [&](const testing::RecordedRequest& req) {
        entered.set_value();
        released.wait();
        return FakeRuntime::json_reply(200, FakeRuntime::embed_body({FakeRuntime::embed_vector("x", 8)}));
    });
    auto run = std::async(std::launch::async, [&] { return reindex(); });
    entered.get_future().wait();
    auto deleted = rag_delete_corpus(data.path(), kCorpusId);
    release.set_value();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(),
              "reindex_already_running: A re-index of this corpus is running; delete it once the run has ended.");
    auto r = run.get();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    EXPECT_EQ(r->chunks_added, 1u);
    // The refused deletion must have touched neither files nor database: the run ends without a
    // file error and its chunk is stored.
    EXPECT_TRUE(r->file_errors.empty());
    EXPECT_EQ(count("SELECT count(*) FROM chunks"), 1);
    EXPECT_TRUE(rag_delete_corpus(data.path(), kCorpusId));  // the run has let go
    EXPECT_FALSE(fs::exists(corpus()));
}

TEST_F(Reindex, AnotherDimensionThanTheTablesIsReported) {
    write_file(docs() / "a.txt", "a");
    // No run comes first, so the tables of 8 dimensions must already be there. A vec0 table fixes
    // its vector size when it is created, so a job asking for 384 is refused.
    ReindexJob job{corpus(), "nomic-embed-text", 384};
    auto r = run_corpus_reindex(runtime.endpoints(), job, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(rag_error_to_text(r.error()),
              "rag_db_error: Database error during reindex: Failed to bootstrap vec0 table: the corpus's vectors "
              "have 8 dimensions but embedDim is 384");
}

}  // namespace
}  // namespace ormalux::services::rag::test

namespace ormalux::services::rag::test {
namespace {

// The program closes during a run: the run stops after the document in hand
// (here, after the first), says so, and the next run ends with the index a
// clean run builds.
TEST_F(Reindex, AClosingProgramStopsTheRunBetweenDocumentsAndTheNextRunCompletesIt) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(docs() / name, std::string("text of ") + name);
    std::stop_source closing;
    ReindexJob job{corpus(), "nomic-embed-text", static_cast<uint32_t>(runtime.embed_dim()), closing.get_token()};
    std::vector<records::RagEmbedProgress> seen;
    auto stopped = run_corpus_reindex(runtime.endpoints(), job, [&](const records::RagEmbedProgress& p) {
        seen.push_back(p);
        // Requested from inside the first document's progress event, so the run has finished
        // exactly one document when it next looks at the token.
        closing.request_stop();
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(rag_error_to_text(stopped.error()),
              "reindex_stopped: The re-index stopped because the program is closing; the documents it finished are "
              "kept, and the next re-index does the rest.");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);

    // This run does the two documents left over. Three chunks in total show that the finished one
    // was not stored twice.
    auto next = reindex();
    ASSERT_TRUE(next) << rag_error_to_text(next.error());
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM chunks"), 3);
}

}  // namespace
}  // namespace ormalux::services::rag::test
