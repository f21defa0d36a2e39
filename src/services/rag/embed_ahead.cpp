#include "services/rag/embed_ahead.h"

#include <algorithm>
#include <span>
#include <utility>

#include "services/rag/extract.h"
#include "services/rag/reindex.h"

namespace ormalux::services::rag {

EmbedAhead::EmbedAhead(const Endpoints& endpoints, std::string model, std::vector<const ScannedDoc*> docs)
    : endpoints_(endpoints), model_(std::move(model)), docs_(std::move(docs)), thread_([this] { run(); }) {}

EmbedAhead::~EmbedAhead() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    room_.notify_all();
    thread_.join();
}

bool EmbedAhead::push(Item item) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return stop_ || items_.size() < kAhead; });
    if (stop_) return false;
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
}

EmbedAhead::Item EmbedAhead::pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !items_.empty(); });
    Item item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
}

PreparedDoc EmbedAhead::next_doc() { return std::get<PreparedDoc>(pop()); }

EmbedOutcome EmbedAhead::next_batch() { return std::get<EmbedOutcome>(pop()); }

void EmbedAhead::run() {
    for (const ScannedDoc* doc : docs_) {
        auto text = doc->read_error ? Result<std::string>(err(*doc->read_error)) : extract_text(doc->file);
        if (!text) {
            if (!push(PreparedDoc{nullptr, text.error()})) return;
            continue;
        }
        auto chunks = std::make_shared<const std::vector<TextChunk>>(chunk_text(*text));
        text = Result<std::string>(std::string());  // the chunks hold the text now
        if (!push(PreparedDoc{chunks, std::nullopt})) return;
        for (size_t at = 0; at < chunks->size(); at += kEmbedBatch) {
            std::span<const TextChunk> batch(chunks->data() + at, std::min(kEmbedBatch, chunks->size() - at));
            EmbedOutcome outcome = embed_texts(endpoints_, model_, document_embed_inputs(batch), session_);
            // The store ends the run on either: nothing after them is wanted.
            const bool last =
                std::holds_alternative<EmbedUnreachable>(outcome) || std::holds_alternative<EmbedNotPulled>(outcome);
            if (!push(std::move(outcome)) || last) return;
        }
    }
}

}  // namespace ormalux::services::rag
