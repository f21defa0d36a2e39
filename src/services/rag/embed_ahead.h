#pragma once
// The re-index's producer: extracts, chunks and embeds the documents to
// handle on a thread of its own, a few batches ahead of the store, so the
// runtime's answer and its decoding overlap the writes of the batch before.
// One request carries up to kEmbedBatch inputs, gathered across documents:
// small documents share a request instead of paying one each. The store
// still sees every document and its pieces in scan order, each piece (the
// part of one request that belongs to one document) with its share of the
// outcome, and acts on it exactly as if it had asked for it itself; only the
// requests leave earlier. Memory stays bounded: at most kAhead items wait,
// besides the one request being gathered.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/endpoints.h"
#include "services/rag/chunk.h"
#include "services/rag/embed.h"
#include "services/rag/scan.h"
#include "util/http.h"

namespace ormalux::services::rag {

// One document's extraction: its chunks, or the reason it could not be read.
struct PreparedDoc {
    std::shared_ptr<const std::vector<TextChunk>> chunks;  // empty when `error` is set
    std::optional<std::string> error;
};

// The chunks of one document that went in one request, and their outcome:
// `count` vectors, or the request's failure.
struct EmbedPiece {
    size_t count = 0;
    EmbedOutcome outcome;
};

class EmbedAhead {
public:
    static constexpr size_t kAhead = 8;

    // `docs` are the documents to handle, in the order the store takes them;
    // they outlive this object.
    EmbedAhead(const Endpoints& endpoints, std::string model, std::vector<const ScannedDoc*> docs);
    ~EmbedAhead();  // stops the producer, drops what it made
    EmbedAhead(const EmbedAhead&) = delete;
    EmbedAhead& operator=(const EmbedAhead&) = delete;

    // The next document of the list. Its pieces follow, one next_piece()
    // each, until their counts cover its chunks (none when it has no chunk
    // or failed).
    PreparedDoc next_doc();
    EmbedPiece next_piece();

private:
    using Item = std::variant<PreparedDoc, EmbedPiece>;
    void run();
    // Queues `item` behind the request being gathered, or at once when none is.
    bool stage(Item item);
    // Sends the gathered inputs and queues what waited for them.
    bool send();
    bool push(Item item);  // false once stopped
    Item pop();

    const Endpoints& endpoints_;
    const std::string model_;
    const std::vector<const ScannedDoc*> docs_;
    http::Session session_;  // one connection to the runtime for the whole run
    std::mutex mu_;
    std::condition_variable room_, ready_;
    std::deque<Item> items_;
    // The request being gathered (producer thread only): its inputs, and the
    // items in order, a piece holding only its count until the answer.
    std::vector<std::string> inputs_;
    std::vector<Item> staged_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace ormalux::services::rag
