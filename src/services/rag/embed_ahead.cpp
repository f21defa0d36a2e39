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

EmbedPiece EmbedAhead::next_piece() { return std::get<EmbedPiece>(pop()); }

bool EmbedAhead::stage(Item item) {
    if (inputs_.empty()) return push(std::move(item));
    staged_.push_back(std::move(item));
    return true;
}

bool EmbedAhead::send() {
    if (inputs_.empty()) return true;
    EmbedOutcome outcome = embed_texts(endpoints_, model_, inputs_, session_);
    inputs_.clear();
    auto* vectors = std::get_if<EmbedVectors>(&outcome);
    size_t at = 0;
    for (Item& item : staged_) {
        if (auto* piece = std::get_if<EmbedPiece>(&item)) {
            if (vectors) {
                auto first = vectors->vectors.begin() + static_cast<ptrdiff_t>(at);
                piece->outcome = EmbedVectors{{std::make_move_iterator(first),
                                               std::make_move_iterator(first + static_cast<ptrdiff_t>(piece->count))}};
            } else {
                piece->outcome = outcome;
            }
            at += piece->count;
        }
        if (!push(std::move(item))) return false;
    }
    staged_.clear();
    // The store ends the run on either: nothing after them is wanted.
    return !std::holds_alternative<EmbedUnreachable>(outcome) && !std::holds_alternative<EmbedNotPulled>(outcome);
}

void EmbedAhead::run() {
    for (const ScannedDoc* doc : docs_) {
        auto text = doc->read_error ? Result<std::string>(err(*doc->read_error)) : extract_text(doc->file);
        if (!text) {
            if (!stage(PreparedDoc{nullptr, text.error()})) return;
            continue;
        }
        auto chunks = std::make_shared<const std::vector<TextChunk>>(chunk_text(*text));
        text = Result<std::string>(std::string());  // the chunks hold the text now
        if (!stage(PreparedDoc{chunks, std::nullopt})) return;
        for (size_t at = 0; at < chunks->size();) {
            const size_t n = std::min(kEmbedBatch - inputs_.size(), chunks->size() - at);
            for (std::string& input : document_embed_inputs(std::span(chunks->data() + at, n)))
                inputs_.push_back(std::move(input));
            staged_.push_back(EmbedPiece{n, EmbedFailed{}});
            at += n;
            if (inputs_.size() == kEmbedBatch && !send()) return;
        }
    }
    send();
}

}  // namespace ormalux::services::rag
