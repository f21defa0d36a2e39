// The producer's pieces say where a document's text ends, whatever request
// its last chunks went in: the store writes a document known to end in its
// first piece without a savepoint, which would journal every page it touches.
#include <gtest/gtest.h>

#include <map>

#include "rag_fixture.h"
#include "services/rag/embed_ahead.h"
#include "services/rag/scan.h"

namespace ormalux::services::rag::test {
namespace {

// A text of `chunks` chunks, the last one shorter than a window, so that
// a stream learns of it only at the text's end.
std::string text_of_chunks(size_t chunks) {
    const size_t scalars = (chunks - 1) * kChunkStep + kChunkWindow - 50;
    std::string text;
    for (size_t i = 0; text.size() < scalars; ++i) text += "w" + std::to_string(i) + " ";
    return text.substr(0, scalars);
}

// Each document's pieces, as their chunk counts and `last` flags.
struct PieceShape {
    size_t chunks;
    bool last;
};

class EmbedAheadPieces : public RagTest {
protected:
    std::map<std::string, std::vector<PieceShape>> pieces_by_doc() {
        CorpusDb db = open_db();
        auto scan = scan_corpus_docs(docs(), db, 4u << 20);
        EXPECT_TRUE(scan) << scan.error();
        std::vector<const ScannedDoc*> handled;
        for (const auto& d : scan->docs) handled.push_back(&d);
        std::map<std::string, std::vector<PieceShape>> out;
        const Endpoints endpoints = runtime.endpoints();  // outlives the producer, which keeps a reference
        EmbedAhead ahead(endpoints, "nomic-embed-text", docs(), handled, scan->kept, {});
        for (const ScannedDoc* d : handled) {
            auto& shapes = out[d->record.rel_path];
            if (auto start = ahead.next_doc(); start.error) {  // then nothing more of it follows
                ADD_FAILURE() << d->record.rel_path << ": " << *start.error;
                continue;
            }
            for (;;) {
                auto item = ahead.next_in_doc();
                if (auto* end = std::get_if<DocEnd>(&item)) {
                    EXPECT_FALSE(end->error);
                    break;
                }
                const auto& piece = std::get<EmbedPiece>(item);
                if (!std::holds_alternative<EmbedVectors>(piece.outcome)) {
                    ADD_FAILURE() << "a request failed: the producer ends";  // and nothing more follows
                    return out;
                }
                shapes.push_back({piece.chunks.size(), piece.last});
            }
        }
        return out;
    }
};

TEST_F(EmbedAheadPieces, TheLastPieceOfATextSaysSoAlsoWhenItsChunksEndARequest) {
    struct Case {
        const char* name;
        size_t docs, chunks_each;
    };
    const Case cases[] = {
        // The last document in walk order fills the request to its end.
        {"small documents of one chunk", kEmbedBatch, 1},
        {"a small document of one request", 1, kEmbedBatch},
        // Over the size the scan keeps, so read again as a stream.
        {"a streamed text that ends its second request", 1, 2 * kEmbedBatch},
        {"a streamed text that ends inside a request", 1, kEmbedBatch + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(docs());
        for (size_t i = 0; i < c.docs; ++i)
            write_file(docs() / ("doc-" + std::to_string(i) + ".txt"), text_of_chunks(c.chunks_each));
        const auto pieces = pieces_by_doc();
        ASSERT_EQ(pieces.size(), c.docs);
        for (const auto& [path, shapes] : pieces) {
            SCOPED_TRACE(path);
            ASSERT_FALSE(shapes.empty());
            size_t chunks = 0;
            for (size_t i = 0; i < shapes.size(); ++i) {
                chunks += shapes[i].chunks;
                EXPECT_EQ(shapes[i].last, i + 1 == shapes.size()) << "piece " << i;
            }
            EXPECT_EQ(chunks, c.chunks_each);
        }
    }
}

}  // namespace
}  // namespace ormalux::services::rag::test
