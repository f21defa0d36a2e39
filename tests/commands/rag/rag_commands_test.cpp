// The retrieval commands through the dispatcher, as the page calls them:
// argument checks, answer forms and the re-index's events.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "bridge/dispatcher.h"
#include "commands/lifecycle/lifecycle_commands.h"
#include "commands/rag/rag_commands.h"
#include "fakes/fake_runtime.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "services/rag/store.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/vector_extension.h"
#include "vault/vault_layout.h"

namespace ormalux::commands::rag {
namespace {

namespace fs = std::filesystem;

// Runs the corpus commands by name against a temporary data folder and a fake embedding runtime,
// then checks the answers, the recorded events and the files left on disk. Tests that index make a
// corpus, write documents straight into its docs folder and call the re-index. call() waits for
// the answer, while start() hands back a future so that a test can look at a run still under way.
// To halt a run at a known point, two tests replace the runtime's /api/embed handler and hold back
// the second request, which works because each of their documents fills one request.
constexpr const char* kId = "1765680000000_k3v9qa";

struct Reply {
    bool ok;
    std::string json;
};

class rag_commands : public ::testing::Test {
protected:
    // The extension is registered before the commands are, so that it is in place when one of them
    // opens a corpus database.
    void SetUp() override {
        ASSERT_TRUE(register_vector_extension());
        register_rag_commands(dispatcher, runtime.endpoints());
    }
    // Returns before the answer is there, so the promise is shared with the callback, which keeps
    // it alive after this frame is gone.
    std::future<Reply> start(const std::string& name, const std::string& args) {
        auto done = std::make_shared<std::promise<Reply>>();
        dispatcher.invoke(name, json::parse(args).value(), [done](const bridge::Answer& a) {
            done->set_value({a.ok(), a.text()});
        });
        return done->get_future();
    }
    Reply call(const std::string& name, const std::string& args) { return start(name, args).get(); }
    // The quotes are already escaped because the text is spliced into a JSON string. After
    // parsing, metaRaw reads {"embedModel":"nomic-embed-text","embedDim":8}.
    std::string meta(uint32_t dim = 8) const {
        return R"({\"embedModel\":\"nomic-embed-text\",\"embedDim\":)" + std::to_string(dim) + "}";
    }
    fs::path corpus() const { return dir.path() / "corpora" / kId; }

    // The dispatcher comes last and is therefore destroyed first, before the app, the folder and
    // the runtime its handlers work with.
    testing::FakeRuntime runtime;
    testing::TempDir dir;
    testing::RecordingAppHandle app{dir.path()};
    bridge::Dispatcher dispatcher{app};
};

TEST_F(rag_commands, CorpusLifecycle) {
    // Listing must work before the corpora folder has been made, and answers an empty array.
    EXPECT_EQ(call("rag_list_corpora", "{}").json, "[]");
    Reply root = call("rag_init_dir", "{}");
    ASSERT_TRUE(root.ok);
    // The expected path goes through the JSON writer, so any character that needs escaping is
    // escaped the same way on both sides.
    EXPECT_EQ(root.json, json::write_compact(json::Value((dir.path() / "corpora").string())));

    Reply created = call("rag_create_corpus", R"({"id":")" + std::string(kId) + R"(","metaRaw":")" + meta() + "\"}");
    ASSERT_TRUE(created.ok) << created.json;
    EXPECT_EQ(created.json, "null");
    // metaRaw comes back as a JSON string holding the text, escaped.
    EXPECT_EQ(call("rag_list_corpora", "{}").json,
              R"([{"id":"1765680000000_k3v9qa","metaRaw":"{\"embedModel\":\"nomic-embed-text\",\"embedDim\":8}"}])");
    // "x" is not JSON and is still accepted: the update does not insist on meta text that parses.
    EXPECT_EQ(call("rag_update_meta", R"({"id":")" + std::string(kId) + R"(","metaRaw":"x"})").json, "null");
    EXPECT_EQ(call("rag_delete_corpus", R"({"id":")" + std::string(kId) + "\"}").json, "null");
    // Deleting a second time is an error and not a quiet success, and revealing a deleted corpus
    // answers the same error.
    Reply gone = call("rag_delete_corpus", R"({"id":")" + std::string(kId) + "\"}");
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.json, "\"corpus_not_found\"");
    EXPECT_EQ(call("rag_reveal_in_explorer", R"({"id":")" + std::string(kId) + "\"}").json, "\"corpus_not_found\"");
}

TEST_F(rag_commands, ArgumentErrorsComeFirstAndChangeNothing) {
    struct Case {
        const char* command;
        std::string args;
    };
    // The topK cases mark out what counts as a 32-bit unsigned integer: 5.0 is refused for being
    // written as a floating point number, and 4294967296 is one more than the largest value,
    // 4294967295.
    const Case cases[] = {
        {"rag_create_corpus", R"({"id":"1765680000000_k3v9qa"})"},
        {"rag_create_corpus", R"({"id":5,"metaRaw":"{}"})"},
        {"rag_query", R"({"id":"1765680000000_k3v9qa","queryText":"q","topK":-1})"},
        {"rag_query", R"({"id":"1765680000000_k3v9qa","queryText":"q","topK":2.5})"},
        {"rag_query", R"({"id":"1765680000000_k3v9qa","queryText":"q","topK":5.0})"},
        {"rag_query", R"({"id":"1765680000000_k3v9qa","queryText":"q","topK":"5"})"},
        {"rag_query", R"({"id":"1765680000000_k3v9qa","queryText":"q","topK":4294967296})"},
        {"rag_reindex", R"({})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Reply r = call(c.command, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.json.find("invalid args"), std::string::npos) << r.json;
        EXPECT_NE(r.json.find(c.command), std::string::npos) << r.json;
    }
    // The corpora folder was never made and no embedding was requested, which shows that the
    // arguments are checked before any work starts.
    EXPECT_FALSE(fs::exists(dir.path() / "corpora"));
    EXPECT_EQ(runtime.request_count("POST", "/api/embed"), 0u);
}

TEST_F(rag_commands, ReindexScanAndQuery) {
    ASSERT_TRUE(call("rag_create_corpus", R"({"id":")" + std::string(kId) + R"(","metaRaw":")" + meta() + "\"}").ok);
    // Long enough to be split: together with the short b.txt it gives the four chunks that the
    // counts below expect.
    std::ofstream(corpus() / "docs" / "a.txt") << std::string(1101, 'a');
    std::ofstream(corpus() / "docs" / "b.txt") << "bee";

    Reply stats = call("rag_reindex", R"({"id":")" + std::string(kId) + "\"}");
    ASSERT_TRUE(stats.ok) << stats.json;
    // Compared only up to durationMs, whose value changes with each run.
    EXPECT_EQ(
        stats.json.substr(0, stats.json.find("\"durationMs\"")),
        R"({"docsScanned":2,"docsChanged":2,"docsRemoved":0,"chunksAdded":4,"chunksRemoved":0,"embedFailures":0,)");
    EXPECT_NE(stats.json.find(R"("fileErrors":[]})"), std::string::npos);
    // The events are counted once the dispatcher is idle, so that none is still on its way.
    ASSERT_TRUE(dispatcher.wait_idle(std::chrono::seconds(5)));
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) EXPECT_EQ(e.name, "rag://reindex/1765680000000_k3v9qa");
    // One event per document, counted from 1. chunksEmbedded is a running total, so the second
    // event already shows all four chunks.
    EXPECT_EQ(events[1].payload.find("docIndex")->as_u64(), 2u);
    EXPECT_EQ(events[1].payload.find("docCount")->as_u64(), 2u);
    EXPECT_EQ(events[1].payload.find("chunksEmbedded")->as_u64(), 4u);

    Reply scanned = call("rag_scan_docs", R"({"id":")" + std::string(kId) + "\"}");
    ASSERT_TRUE(scanned.ok) << scanned.json;
    auto docs = json::parse(scanned.json).value().as_array();
    ASSERT_EQ(docs.size(), 2u);
    for (const auto& d : docs) EXPECT_TRUE(d.find("indexed")->as_bool());
    EXPECT_EQ(scanned.json.substr(0, 10), R"([{"docId":)");

    // topK may exceed what is stored: asking for 500 gives the four chunks there are.
    Reply hits = call("rag_query", R"({"id":")" + std::string(kId) + R"(","queryText":"q","topK":500})");
    ASSERT_TRUE(hits.ok) << hits.json;
    auto list = json::parse(hits.json).value().as_array();
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(hits.json.substr(0, 12), R"([{"chunkId":)");
}

// The queries keep their corpus's database open: a corpus deleted and made
// again under its id is read afresh, not through the removed file.
TEST_F(rag_commands, AQueryAfterTheCorpusIsDeletedAndMadeAgainReadsTheNewOne) {
    // Left without its closing brace so that further fields can be appended; a call that needs
    // only the id adds "}" itself.
    const std::string id_arg = R"({"id":")" + std::string(kId) + "\"";
    const std::string query = id_arg + R"(,"queryText":"q","topK":5})";
    auto create = [&] { ASSERT_TRUE(call("rag_create_corpus", id_arg + R"(,"metaRaw":")" + meta() + "\"}").ok); };
    create();
    std::ofstream(corpus() / "docs" / "a.txt") << "alpha";
    ASSERT_TRUE(call("rag_reindex", id_arg + "}").ok);
    // The first round opens the database and the second goes through the one kept open. Both must
    // find the single chunk of a.txt.
    for (int round = 0; round < 2; ++round) {
        Reply hits = call("rag_query", query);
        ASSERT_TRUE(hits.ok) << hits.json;
        EXPECT_EQ(json::parse(hits.json).value().as_array().size(), 1u) << round;
    }

    ASSERT_TRUE(call("rag_delete_corpus", id_arg + "}").ok);
    create();
    Reply hits = call("rag_query", query);
    ASSERT_TRUE(hits.ok) << hits.json;
    // The new corpus has no documents, so a hit here could only come from the deleted database.
    EXPECT_EQ(hits.json, "[]");
}

TEST_F(rag_commands, ReindexProgressReachesThePageWhileTheRunGoesOn) {
    ASSERT_TRUE(call("rag_create_corpus", R"({"id":")" + std::string(kId) + R"(","metaRaw":")" + meta() + "\"}").ok);
    // 32 chunks each: every document fills one embedding request of its own.
    std::ofstream(corpus() / "docs" / "a.txt") << std::string(16100, 'a');
    std::ofstream(corpus() / "docs" / "b.txt") << std::string(16100, 'b');
    // The gate for the second document: the handler waits on it until the test has looked at the
    // first event.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> embeds{0};
    // `released` is copied into the handler, while the counter and the runtime are used by
    // reference and must outlive the requests.
    runtime.on("POST", "/api/embed", [&, released](const testing::RecordedRequest& req) {
        // Request 1 passes at once and request 2 waits for the release. The ten-second limit keeps
        // a failed test from blocking the fake server for good.
        if (++embeds == 2) released.wait_for(std::chrono::seconds(10));  // the second document waits
        std::vector<std::vector<float>> vectors;
        for (const auto& input : testing::FakeRuntime::embed_inputs(req))
            vectors.push_back(testing::FakeRuntime::embed_vector(input, runtime.embed_dim()));
        return testing::FakeRuntime::json_reply(200, testing::FakeRuntime::embed_body(vectors));
    });

    auto reindex = start("rag_reindex", R"({"id":")" + std::string(kId) + "\"}");
    ASSERT_TRUE(app.wait_for([](const auto& events) { return !events.empty(); }));
    // A wait of zero only asks whether the answer is there. Timeout means the run is still going
    // although its first event has arrived.
    EXPECT_EQ(reindex.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    auto first = app.events();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, R"({"docIndex":1,"docCount":2,"chunksEmbedded":32})");

    // Must come before get(), which would otherwise sit out the handler's ten seconds.
    release.set_value();
    Reply stats = reindex.get();
    ASSERT_TRUE(stats.ok) << stats.json;
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    // 64 is the 32 chunks of the first document plus the 32 of the second.
    EXPECT_EQ(events[1].text, R"({"docIndex":2,"docCount":2,"chunksEmbedded":64})");
}

// The program closes while the runtime holds back an embedding reply: the
// close cancels the request, the run commits the document it finished and
// ends before the close receipt, and nothing in the corpus changes after it.
TEST_F(rag_commands, AClosingProgramCancelsTheHeldBackRequestAndWritesNothingAfterTheReceipt) {
    ASSERT_TRUE(call("rag_create_corpus", R"({"id":")" + std::string(kId) + R"(","metaRaw":")" + meta() + "\"}").ok);
    // 32 chunks each: every document fills one embedding request of its own.
    std::ofstream(corpus() / "docs" / "a.txt") << std::string(16100, 'a');
    std::ofstream(corpus() / "docs" / "b.txt") << std::string(16100, 'b');
    // Shared with the handler, which holds its own copy of the pointer and so keeps the counter
    // alive as long as it may be called.
    auto served = std::make_shared<std::atomic<int>>(0);
    runtime.on("POST", "/api/embed", [&, served](const testing::RecordedRequest& req) {
        // fetch_add gives the count before adding: 0 for the first request, which is answered, and
        // 1 for the second, whose reply stalls.
        if (served->fetch_add(1) == 1) return testing::Reply::raw("").stall();
        std::vector<std::vector<float>> vectors;
        for (const auto& input : testing::FakeRuntime::embed_inputs(req))
            vectors.push_back(testing::FakeRuntime::embed_vector(input, runtime.embed_dim()));
        return testing::FakeRuntime::json_reply(200, testing::FakeRuntime::embed_body(vectors));
    });

    auto reindex = start("rag_reindex", R"({"id":")" + std::string(kId) + "\"}");
    ASSERT_TRUE(app.wait_for([](const auto& events) { return !events.empty(); }));  // the first is stored
    // Waits until the second request has really reached the runtime. If the close began earlier,
    // there might be no open request to cancel and the test would show nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runtime.request_count("POST", "/api/embed") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(runtime.request_count("POST", "/api/embed"), 2u);

    using namespace std::chrono_literals;
    // Limits of milliseconds keep the test short; the stalled reply has to be cancelled, as
    // waiting for it would use them up.
    const services::lifecycle::ShutdownTimings fast{.cooperative_limit = 50ms,
                                                    .await_clean = 150ms,
                                                    .forced_kill_wait = 80ms,
                                                    .poll_interval = 5ms,
                                                    .tree_kill_settle = 10ms,
                                                    .tree_kill_wait = 100ms};
    services::lifecycle::run_shutdown_cascade(app, lifecycle::product_seams(app.registries(), runtime.endpoints()),
                                              fast);
    // The cascade has returned by now, so the run must already be over and gets no further time.
    if (reindex.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        runtime.server().stop();  // ends the held-back reply, so that the run can end
        FAIL() << "the run outlasted the close";
    }
    Reply stopped = reindex.get();
    EXPECT_FALSE(stopped.ok);
    // rfind with position 0 matches only at the start. The opening quote belongs to the text, as
    // the error is a JSON string.
    EXPECT_EQ(stopped.json.rfind("\"reindex_stopped: The re-index stopped because the program is closing", 0), 0u)
        << stopped.json;

    const fs::path receipt = vault::hot_file(dir.path(), vault::kCloseReceipt, vault::today_key());
    ASSERT_TRUE(fs::exists(receipt));
    // Looks at the files directly in the corpus folder and does not go down into docs. None may
    // have been written later than the receipt.
    for (const auto& e : fs::directory_iterator(corpus())) {
        if (e.is_regular_file()) {
            EXPECT_LE(e.last_write_time(), fs::last_write_time(receipt)) << e.path();
        }
    }

    // Opened only after the time check, since opening the database could itself touch its files.
    // The 8 is the dimension that meta() wrote.
    auto db = services::rag::bootstrap_corpus_db(corpus() / "corpus.db", 8);
    ASSERT_TRUE(db);
    // Gives -1 when the statement cannot be prepared or yields no row, a value no real count can
    // have.
    auto count = [&](const char* sql) {
        auto st = services::rag::Statement::prepare(*db, sql);
        return st && st->step() == SQLITE_ROW ? sqlite3_column_int64(st->get(), 0) : -1;
    };
    // The first document is there whole, with its 32 chunks, and the second has left no part
    // behind.
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM chunks"), 32);
}

TEST_F(rag_commands, ReindexWithTheRuntimeDownEmitsNothing) {
    ASSERT_TRUE(call("rag_create_corpus", R"({"id":")" + std::string(kId) + R"(","metaRaw":")" + meta() + "\"}").ok);
    std::ofstream(corpus() / "docs" / "a.txt") << "a";
    // Stopped only after the corpus and its document exist, so that the re-index fails on the
    // runtime alone.
    runtime.server().stop();
    Reply r = call("rag_reindex", R"({"id":")" + std::string(kId) + "\"}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, R"("ollama_unreachable: Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again.")");
    ASSERT_TRUE(dispatcher.wait_idle(std::chrono::seconds(5)));
    EXPECT_TRUE(app.events().empty());
    // The runtime is still down, yet the error is about the meta: it is read before the runtime is
    // asked for anything.
    EXPECT_EQ(call("rag_reindex", R"({"id":"1765680000009_nonexi"})").json,
              R"("Failed to read meta: No such file or directory")");
}

// The dimension is the runtime's own answer for the model; each way the
// runtime can fail reads as the re-index's error of that kind.
TEST_F(rag_commands, EmbeddingDimensionIsAskedOfTheRuntime) {
    runtime.set_embed_dim(384);
    Reply got = call("rag_embedding_dimension", R"({"model":"all-minilm"})");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.json, "384");
    const auto embeds = runtime.requests();
    ASSERT_FALSE(embeds.empty());
    // The last request must name the model asked for, so the 384 is the runtime's answer for that
    // model.
    EXPECT_NE(embeds.back().body.find(R"("model":"all-minilm")"), std::string::npos);

    struct Case {
        const char* name;
        int status;
        std::string body;
        // Compared as a prefix of the answer, so a case can leave off wording that is not fixed.
        std::string want;
    };
    const std::vector<Case> cases = {
        {"not pulled", 404, R"({"error":"model \"bge-m3\" not found, try pulling it first"})",
         R"("embed_model_not_pulled: Embedding model 'bge-m3' is not pulled. Run `ollama pull bge-m3` and try again.")"},
        {"no vector", 200, R"({"embeddings":[]})", R"("rag_embed_error: Embedding failed: )"},
    };
    for (const Case& c : cases) {
        runtime.on("POST", "/api/embed", testing::FakeRuntime::json_reply(c.status, c.body));
        Reply r = call("rag_embedding_dimension", R"({"model":"bge-m3"})");
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.json.substr(0, c.want.size()), c.want) << c.name;
    }
    EXPECT_FALSE(call("rag_embedding_dimension", R"({"model":""})").ok);
    EXPECT_FALSE(call("rag_embedding_dimension", "{}").ok);
    // Comes last because the cases above need a server that still replies.
    runtime.server().stop();
    EXPECT_EQ(call("rag_embedding_dimension", R"({"model":"all-minilm"})").json,
              R"("ollama_unreachable: Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again.")");
}

}  // namespace
}  // namespace ormalux::commands::rag
