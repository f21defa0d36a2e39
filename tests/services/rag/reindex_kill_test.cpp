// A re-index killed with SIGKILL at an arbitrary moment, then run again, ends
// with the index a clean run builds: the same chunks and vectors, no orphans.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "rag_fixture.h"
#include "support/thread_state.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;

std::string doc_text(int i) {
    std::string s;
    for (int k = 0; s.size() < static_cast<size_t>(700 + 900 * (i % 5)); ++k)
        s += "doc" + std::to_string(i) + "w" + std::to_string(k) + " ";
    return s;
}

class KilledReindex : public RagTest {
protected:
    // Starts the child on `folder` and kills it once `requests` embeddings
    // were served and `moment` has returned (it is given the child's pid).
    void run_and_kill(const fs::path& folder, size_t requests, const std::function<void(pid_t)>& moment) {
        const std::string exe = ORMALUX_REINDEX_CHILD;
        const std::string corpus = folder.string(), url = runtime.base_url();
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(corpus.c_str()),
                        const_cast<char*>(url.c_str()), nullptr};
        const size_t before = runtime.request_count("POST", "/api/embed");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execv(exe.c_str(), argv);
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (runtime.request_count("POST", "/api/embed") < before + requests &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        moment(pid);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed: " << status;
    }

    struct Index {
        std::vector<StoredChunk> chunks;
        std::vector<std::string> docs;
        int64_t vectors = 0, orphan_chunks = 0, orphan_vectors = 0;
    };
    static Index index_of(const fs::path& folder) {
        Index ix;
        ix.chunks = read_chunks(folder / "corpus.db", 8);
        auto opened = bootstrap_corpus_db(folder / "corpus.db", 8);
        EXPECT_TRUE(opened);
        if (!opened) return ix;
        auto one = [&](const char* sql) {
            auto st = Statement::prepare(*opened, sql);
            return st && st->step() == SQLITE_ROW ? sqlite3_column_int64(st->get(), 0) : -1;
        };
        ix.vectors = one("SELECT count(*) FROM chunks_vec");
        ix.orphan_chunks = one("SELECT count(*) FROM chunks WHERE doc_id NOT IN (SELECT doc_id FROM docs)");
        ix.orphan_vectors = one("SELECT count(*) FROM chunks_vec WHERE chunk_id NOT IN (SELECT chunk_id FROM chunks)");
        auto st = Statement::prepare(*opened,
                                     "SELECT doc_id || ' ' || rel_path || ' ' || content_hash || ' ' || "
                                     "bytes FROM docs ORDER BY doc_id");
        while (st && st->step() == SQLITE_ROW) ix.docs.emplace_back(st->text(0));
        return ix;
    }
};

TEST_F(KilledReindex, TheNextRunEndsWithTheCleanIndex) {
    // 48 documents of 2 to 9 chunks: eight requests of 32 inputs shared across them.
    for (int i = 0; i < 48; ++i) write_file(docs() / ("d" + std::to_string(i) + ".txt"), doc_text(i));
    // The clean index, built in a second corpus of the same documents.
    const fs::path clean = data.path() / "clean";
    fs::create_directories(clean);
    fs::copy(docs(), clean / "docs", fs::copy_options::recursive);
    ASSERT_TRUE(run_corpus_reindex(runtime.endpoints(), {clean, "nomic-embed-text", 8}, nullptr));
    const Index want = index_of(clean);
    ASSERT_EQ(want.docs.size(), 48u);
    ASSERT_EQ(want.vectors, static_cast<int64_t>(want.chunks.size()));

    // Killed while waiting for the first reply, and at two moments later on
    // (storing, extracting or between documents).
    const std::pair<size_t, int> kills[] = {{1, 0}, {3, 300}, {5, 1500}};
    for (const auto& [requests, delay_us] : kills) {
        SCOPED_TRACE(requests);
        fs::remove(db_path());
        fs::remove(db_path().string() + "-journal");
        run_and_kill(corpus(), requests,
                     [delay = std::chrono::microseconds(delay_us)](pid_t) { std::this_thread::sleep_for(delay); });
        auto r = reindex();
        ASSERT_TRUE(r) << rag_error_to_text(r.error());
        const Index got = index_of(corpus());
        EXPECT_EQ(got.orphan_chunks, 0);
        EXPECT_EQ(got.orphan_vectors, 0);
        EXPECT_EQ(got.vectors, static_cast<int64_t>(want.chunks.size()));
        EXPECT_EQ(got.docs, want.docs);
        EXPECT_TRUE(got.chunks == want.chunks) << got.chunks.size() << " chunks against " << want.chunks.size();
    }
}

// A changed document whose chunks take two requests, killed while the second
// is unanswered: its earlier rows stand as they were, and no new chunk stands
// without its docs row.
TEST_F(KilledReindex, ADocumentSpanningTwoRequestsKeepsItsOldRowsWhenKilledBetweenThem) {
    write_file(docs() / "long.txt", doc_text(0));
    ASSERT_TRUE(reindex());
    const Index old = index_of(corpus());
    ASSERT_EQ(old.docs.size(), 1u);

    std::string longer;
    for (int k = 0; longer.size() < 20000; ++k) longer += "again" + std::to_string(k) + " ";
    write_file(docs() / "long.txt", longer);  // about 40 chunks: a request of 32, then the rest
    auto served = std::make_shared<std::atomic<int>>(0);
    runtime.on("POST", "/api/embed", [served](const ormalux::testing::RecordedRequest& req) {
        if (served->fetch_add(1) == 1) return ormalux::testing::Reply::raw("").stall();
        std::vector<std::vector<float>> vectors;
        for (const auto& input : ormalux::testing::FakeRuntime::embed_inputs(req))
            vectors.push_back(ormalux::testing::FakeRuntime::embed_vector(input, 8));
        return ormalux::testing::FakeRuntime::json_reply(200, ormalux::testing::FakeRuntime::embed_body(vectors));
    });
    // Killed once the first reply has been stored: every thread of the child
    // then waits, the store for the second reply, the request for its answer.
    run_and_kill(corpus(), 2, [](pid_t child) {
        EXPECT_TRUE(ormalux::testing::wait_until_process_asleep(child)) << "the child never came to wait";
    });

    const Index killed = index_of(corpus());
    EXPECT_EQ(killed.docs, old.docs);
    EXPECT_TRUE(killed.chunks == old.chunks) << killed.chunks.size() << " chunks against " << old.chunks.size();
    EXPECT_EQ(killed.orphan_chunks, 0);

    auto again = reindex();
    ASSERT_TRUE(again) << rag_error_to_text(again.error());
    EXPECT_EQ(again->chunks_added, index_of(corpus()).chunks.size());
    EXPECT_GE(again->chunks_added, 33u);
}

}  // namespace
}  // namespace ormalux::services::rag::test
