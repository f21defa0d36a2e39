#pragma once
// The re-index's producer: extracts, chunks and embeds the documents to
// handle on a thread of its own, a few batches ahead of the store, so the
// runtime's answer and its decoding overlap the writes of the batch before.
// One request carries up to kEmbedBatch inputs, gathered across documents:
// small documents share a request instead of paying one each. A plain-text
// file is read, chunked and embedded as a stream, so memory stays bounded
// whatever its size; other kinds are extracted whole, then chunked.
//
// The store sees, for every document in scan order, its start (or the reason
// it could not be read), then its pieces (the chunks of one request that
// belong to it, with their share of the outcome), then its end, and acts on
// each exactly as if it had asked for it itself; only the requests leave
// earlier. The items change hands a request's worth at a time (one lock and
// one wake-up for the 32 documents of a request of small ones, not three
// each); at most kAhead such batches wait, besides the request being
// gathered.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/endpoints.h"
#include "services/rag/chunk.h"
#include "services/rag/embed.h"
#include "services/rag/scan.h"
#include "util/http.h"

namespace ormalux::services::rag {

// A document's start: nothing, or the reason it could not be read at all
// (then neither pieces nor an end follow).
struct PreparedDoc {
    std::optional<std::string> error;
};

// The chunks of one document that went in one request, in text order, and
// their outcome: one vector per chunk, or the request's failure. `last` when
// the document's text is known to end with these chunks; `ends_request` for
// the request's last piece.
struct EmbedPiece {
    std::vector<TextChunk> chunks;
    EmbedOutcome outcome;
    bool last = false;
    bool ends_request = false;
};

// A document's end: nothing, or why its text stopped part way (a read
// failure, a file that grew past the size cap).
struct DocEnd {
    std::optional<std::string> error;
};

class EmbedAhead {
public:
    static constexpr size_t kAhead = 8;

    // `docs` are the documents to handle, in the order the store takes them,
    // of the scan of `docs_root` whose kept contents are `kept`; they outlive
    // this object. A stop of `stop` cancels the request in flight, and every
    // later one fails at once.
    EmbedAhead(const Endpoints& endpoints, std::string model, std::filesystem::path docs_root,
               std::vector<const ScannedDoc*> docs, std::string_view kept, std::stop_token stop);
    ~EmbedAhead();  // stops the producer, drops what it made
    EmbedAhead(const EmbedAhead&) = delete;
    EmbedAhead& operator=(const EmbedAhead&) = delete;

    // The next document's start.
    PreparedDoc next_doc();
    // After a start without error: its pieces, then its end.
    std::variant<EmbedPiece, DocEnd> next_in_doc();

private:
    using Item = std::variant<PreparedDoc, EmbedPiece, DocEnd>;
    void run();
    // Each returns false once the run is over (stopped, or the runtime gone).
    bool produce(const ScannedDoc& doc);
    bool stream_plain_text(const std::filesystem::path& file);
    bool chunk_kept(std::string_view content);
    // Takes the chunks; `ends_text` when no chunk of the document follows them.
    bool add_chunks(std::vector<TextChunk>& chunks, bool ends_text);
    bool end_doc(std::optional<std::string> error);
    // Queues `item` behind the request being gathered, or at once when none is.
    bool stage(Item item);
    // Sends the gathered inputs and queues what waited for them.
    bool send();
    bool push(std::vector<Item> batch);
    Item pop();

    const Endpoints& endpoints_;
    const std::string model_;
    const std::filesystem::path docs_root_;
    const std::vector<const ScannedDoc*> docs_;
    const std::string_view kept_;
    const std::stop_token cancel_;
    http::Session session_;  // one connection to the runtime for the whole run
    std::mutex mu_;
    std::condition_variable room_, ready_;
    std::deque<std::vector<Item>> batches_;
    bool stop_ = false;
    // The batch the store takes its items from (store thread only).
    std::vector<Item> batch_;
    size_t taken_ = 0;
    // The request being gathered (producer thread only): its inputs, and the
    // items in order, a piece holding its chunks until the answer.
    std::vector<std::string> inputs_;
    std::vector<Item> staged_;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace ormalux::services::rag
