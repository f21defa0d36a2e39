#include "services/rag/embed_ahead.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "services/rag/extract.h"
#include "services/rag/reindex.h"

namespace ormalux::services::rag {

EmbedAhead::EmbedAhead(const Endpoints& endpoints, std::string model, std::filesystem::path docs_root,
                       std::vector<const ScannedDoc*> docs, std::string_view kept, std::stop_token stop)
    : endpoints_(endpoints),
      model_(std::move(model)),
      docs_root_(std::move(docs_root)),
      docs_(std::move(docs)),
      kept_(kept),
      cancel_(std::move(stop)),
      thread_([this] { run(); }) {}

EmbedAhead::~EmbedAhead() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    room_.notify_all();
    thread_.join();
}

bool EmbedAhead::push(std::vector<Item> batch) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return stop_ || batches_.size() < kAhead; });
    if (stop_) return false;
    batches_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
}

EmbedAhead::Item EmbedAhead::pop() {
    if (taken_ == batch_.size()) {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !batches_.empty(); });
        batch_ = std::move(batches_.front());
        batches_.pop_front();
        taken_ = 0;
        room_.notify_one();
    }
    return std::move(batch_[taken_++]);
}

PreparedDoc EmbedAhead::next_doc() { return std::get<PreparedDoc>(pop()); }

std::variant<EmbedPiece, DocEnd> EmbedAhead::next_in_doc() {
    Item item = pop();
    if (auto* end = std::get_if<DocEnd>(&item)) return std::move(*end);
    return std::get<EmbedPiece>(std::move(item));
}

bool EmbedAhead::stage(Item item) {
    staged_.push_back(std::move(item));
    if (!inputs_.empty()) return true;
    std::vector<Item> batch;
    batch.swap(staged_);
    return push(std::move(batch));
}

bool EmbedAhead::send() {
    if (inputs_.empty()) return true;
    EmbedOutcome outcome = embed_texts(endpoints_, model_, inputs_, session_, cancel_);
    inputs_.clear();
    auto* vectors = std::get_if<EmbedVectors>(&outcome);
    auto next_vector = vectors ? vectors->vectors.begin() : std::vector<std::vector<float>>::iterator{};
    for (auto it = staged_.rbegin(); it != staged_.rend(); ++it)
        if (auto* piece = std::get_if<EmbedPiece>(&*it)) {
            piece->ends_request = true;
            break;
        }
    for (Item& item : staged_) {
        if (auto* piece = std::get_if<EmbedPiece>(&item)) {
            if (vectors) {
                const auto n = static_cast<ptrdiff_t>(piece->chunks.size());
                piece->outcome =
                    EmbedVectors{{std::make_move_iterator(next_vector), std::make_move_iterator(next_vector + n)}};
                next_vector += n;
            } else {
                piece->outcome = outcome;
            }
        }
    }
    std::vector<Item> batch;
    batch.swap(staged_);
    if (!push(std::move(batch))) return false;
    // The store ends the run on either: nothing after them is wanted. (A stop
    // is not such an end: the store may not have seen it yet, and would then
    // wait for a document that never comes. Every request after a stop fails
    // at once, and the store ends the run at its first piece.)
    return !std::holds_alternative<EmbedUnreachable>(outcome) && !std::holds_alternative<EmbedNotPulled>(outcome);
}

bool EmbedAhead::add_chunks(std::vector<TextChunk>& chunks, bool ends_text) {
    for (size_t at = 0; at < chunks.size();) {
        const size_t n = std::min(kEmbedBatch - inputs_.size(), chunks.size() - at);
        // The text's last piece says so before its request may leave: a
        // document whose chunks fill a request to the end would otherwise
        // be taken for one that goes on, and written in a savepoint that
        // journals every page it touches (one small document in 32 cost as
        // much as the other 31).
        EmbedPiece piece{{std::make_move_iterator(chunks.begin() + static_cast<ptrdiff_t>(at)),
                          std::make_move_iterator(chunks.begin() + static_cast<ptrdiff_t>(at + n))},
                         EmbedFailed{},
                         ends_text && at + n == chunks.size()};
        for (std::string& input : document_embed_inputs(piece.chunks)) inputs_.push_back(std::move(input));
        staged_.push_back(std::move(piece));
        at += n;
        if (inputs_.size() == kEmbedBatch && !send()) return false;
    }
    chunks.clear();
    return true;
}

bool EmbedAhead::end_doc(std::optional<std::string> error) {
    // The document's last piece, while it still waits for its request, can
    // record the document in the same transaction as its chunks (also when
    // the text's end added no chunk of its own).
    if (!error && !staged_.empty())
        if (auto* piece = std::get_if<EmbedPiece>(&staged_.back())) piece->last = true;
    return stage(DocEnd{std::move(error)});
}

bool EmbedAhead::stream_plain_text(const std::filesystem::path& file) {
    auto stream = PlainTextStream::open(file);
    if (!stream) return stage(PreparedDoc{stream.error()});
    if (!stage(PreparedDoc{})) return false;
    ChunkStream chunker;
    std::vector<TextChunk> ready;
    for (;;) {
        auto piece = stream->next();
        if (!piece) return end_doc(piece.error());
        if (!*piece) break;
        chunker.push(**piece, ready);
        if (!add_chunks(ready, false)) return false;
    }
    chunker.finish(ready);
    return add_chunks(ready, true) && end_doc(std::nullopt);
}

bool EmbedAhead::chunk_kept(std::string_view content) {
    if (auto r = refuse_mostly_nul(content); !r) return stage(PreparedDoc{r.error()});
    if (!stage(PreparedDoc{})) return false;
    std::vector<TextChunk> chunks = chunk_text(content);
    return add_chunks(chunks, true) && end_doc(std::nullopt);
}

bool EmbedAhead::produce(const ScannedDoc& doc) {
    if (doc.read_error) return stage(PreparedDoc{doc.read_error});
    // The content the scan read, which its hash is of: no second read.
    if (doc.kept_at != ScannedDoc::kNotKept) return chunk_kept(kept_.substr(doc.kept_at, doc.record.bytes));
    const std::filesystem::path file = docs_root_ / doc.record.rel_path;
    if (is_plain_text_file(file)) return stream_plain_text(file);
    auto text = extract_text(file, cancel_);
    if (!text) return stage(PreparedDoc{text.error()});
    if (!stage(PreparedDoc{})) return false;
    std::vector<TextChunk> chunks = chunk_text(*text);
    text = Result<std::string>(std::string());  // the chunks hold the text now
    return add_chunks(chunks, true) && end_doc(std::nullopt);
}

void EmbedAhead::run() {
    for (const ScannedDoc* doc : docs_)
        if (!produce(*doc)) return;
    send();
}

}  // namespace ormalux::services::rag
