/*
 * Checks the compact JSON text of the records that answer corpus, document, search and reindex
 * calls. Each test fills records by position, writes them and compares the whole text, so the
 * order of both the members and the JSON fields is fixed here. Nothing is read back: these tests
 * cover the writing direction only.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/retrieval_answers.h"

using namespace ormalux::records;
using ormalux::json::write_compact;

TEST(RetrievalAnswerRecords, EmptyListsAreEmptyArrays) {
    EXPECT_EQ(write_compact(std::vector<CorpusListEntry>{}), "[]");
    EXPECT_EQ(write_compact(std::vector<RagDocRecord>{}), "[]");
    EXPECT_EQ(write_compact(std::vector<RagHit>{}), "[]");
}

TEST(RetrievalAnswerRecords, CorpusMetaStaysOneString) {
    // The metadata is itself JSON, but it is passed on as an escaped string, newlines included,
    // and is not nested as an object. An empty string stays "" and does not become null.
    std::vector<CorpusListEntry> corpora{{"notes", "{\n  \"embedModel\": \"nomic\",\n  \"dim\": 768\n}"}, {"b", ""}};
    EXPECT_EQ(
        write_compact(corpora),
        R"([{"id":"notes","metaRaw":"{\n  \"embedModel\": \"nomic\",\n  \"dim\": 768\n}"},{"id":"b","metaRaw":""}])");
}

TEST(RetrievalAnswerRecords, DocumentsAndHitsGoldens) {
    // 4294967296 is 2^32, one more than 32 bits can hold, so a narrower size field would write 0.
    std::vector<RagDocRecord> docs{{"d1", "a/b.pdf", 4294967296ull, "h1", true}, {"d2", "c.txt", 0, "h2", false}};
    EXPECT_EQ(write_compact(docs),
              R"([{"docId":"d1","relPath":"a/b.pdf","bytes":4294967296,"contentHash":"h1","indexed":true},)"
              R"({"docId":"d2","relPath":"c.txt","bytes":0,"contentHash":"h2","indexed":false}])");

    struct Case {
        float distance;
        const char* text;
    };
    // A float is written with the shortest digits that give the same float back. Widened to double
    // first, 0.1f would come out as 0.10000000149011612. JSON has no NaN or infinity, so both
    // become null and a client must expect null there.
    const Case distances[] = {
        {0.25f, "0.25"},
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {1e-7f, "1e-7"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : distances) {
        std::vector<RagHit> hits{{"c1", "d1", "a/b.pdf", "chunk \"text\"", c.distance, 0, 4294967295u}};
        EXPECT_EQ(
            write_compact(hits),
            std::string(R"([{"chunkId":"c1","docId":"d1","docPath":"a/b.pdf","text":"chunk \"text\"","distance":)") +
                c.text + R"(,"charStart":0,"charEnd":4294967295}])");
    }
}

TEST(RetrievalAnswerRecords, ReindexStatsAndProgressGoldens) {
    // A run that did nothing still writes all its counters as 0 and an empty error list.
    EXPECT_EQ(write_compact(RagReindexStats{}),
              R"({"docsScanned":0,"docsChanged":0,"docsRemoved":0,"chunksAdded":0,"chunksRemoved":0,)"
              R"("embedFailures":0,"durationMs":0,"fileErrors":[]})");
    // The duration is 2^64 - 1, which is written digit for digit, with no sign and no rounding.
    RagReindexStats stats{
        5, 2, 1, 40, 12, 1, 18446744073709551615ull, {{"bad.docx", "zip: not an archive"}, {"x", ""}}};
    EXPECT_EQ(write_compact(stats),
              R"({"docsScanned":5,"docsChanged":2,"docsRemoved":1,"chunksAdded":40,"chunksRemoved":12,)"
              R"("embedFailures":1,"durationMs":18446744073709551615,)"
              R"("fileErrors":[{"relPath":"bad.docx","reason":"zip: not an archive"},{"relPath":"x","reason":""}]})");
    EXPECT_EQ(write_compact(RagEmbedProgress{1, 3, 0}), R"({"docIndex":1,"docCount":3,"chunksEmbedded":0})");
}
