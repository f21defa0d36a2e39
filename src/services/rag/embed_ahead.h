#pragma once
// The re-index's producer: extracts, chunks and embeds the documents to
// handle on a thread of its own, a few batches ahead of the store, so the
// runtime's answer and its decoding overlap the writes of the batch before.
// The store still sees every document and batch in scan order and acts on
// each outcome exactly as if it had asked for it itself; only the requests
// leave earlier. Memory stays bounded: at most kAhead items wait.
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

class EmbedAhead {
public:
    static constexpr size_t kAhead = 8;

    // `docs` are the documents to handle, in the order the store takes them;
    // they outlive this object.
    EmbedAhead(const Endpoints& endpoints, std::string model, std::vector<const ScannedDoc*> docs);
    ~EmbedAhead();  // stops the producer, drops what it made
    EmbedAhead(const EmbedAhead&) = delete;
    EmbedAhead& operator=(const EmbedAhead&) = delete;

    // The next document of the list. Its batches follow, one next_batch()
    // each (none when it has no chunk or failed).
    PreparedDoc next_doc();
    EmbedOutcome next_batch();

private:
    using Item = std::variant<PreparedDoc, EmbedOutcome>;
    void run();
    bool push(Item item);  // false once stopped
    Item pop();

    const Endpoints& endpoints_;
    const std::string model_;
    const std::vector<const ScannedDoc*> docs_;
    http::Session session_;  // one connection to the runtime for the whole run
    std::mutex mu_;
    std::condition_variable room_, ready_;
    std::deque<Item> items_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace ormalux::services::rag
