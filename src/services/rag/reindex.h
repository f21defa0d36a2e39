#pragma once
// The incremental re-index of one corpus: check that the runtime answers,
// open the database, scan docs/, remove the rows of vanished documents, then
// extract, chunk, embed (up to 32 inputs per request, gathered across
// documents) and store every new or changed document, reporting progress
// after every document.
//
// What a run guarantees beyond the plain loop:
// - one run per corpus at a time, across processes too (an flock on the
//   corpus folder); a second answers `reindex_already_running`;
// - a document is recorded in `docs` only when all its chunks were stored, so
//   one whose batches failed is retried by the next run;
// - a changed document's earlier chunks and vectors go even when its new text
//   yields none;
// - a file that cannot be read or extracted is reported in fileErrors and the
//   run goes on; one whose content failed is remembered and not read again
//   while its size and modification time stay (services/rag/refusals.h);
// - a run that is killed leaves no row that the next run does not clear: the
//   next run ends with the index a clean run would have built; each
//   document's removal, chunks and docs row land in one transaction, also
//   when its chunks take two requests, so a kill between them leaves its
//   earlier rows as they were;
// - memory stays bounded whatever a plain-text file's size (it is streamed).
// The texts are extracted and embedded a few batches ahead on a thread of
// their own (EmbedAhead); the database sees the same writes in the same order
// as if each batch were embedded just before it is stored, the writes of the
// documents that shared a request in one transaction (which ends only
// between two documents).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "app/endpoints.h"
#include "records/retrieval_answers.h"
#include "services/rag/rag_error.h"
#include "util/result.h"

namespace ormalux::services::rag {

inline constexpr size_t kEmbedBatch = 32;

struct ReindexJob {
    std::filesystem::path corpus_folder;  // holds docs/ and corpus.db
    std::string model;                    // embedModel
    uint32_t dim = 0;                     // embedDim
    // Requested when the program closes: the embedding request in flight is
    // cancelled, the documents finished so far are committed, the one in
    // hand keeps its earlier rows (the next run completes it), and the run
    // fails with "re-index stopped".
    std::stop_token stop;
};

// Called after every handled document, unchanged ones included.
using ReindexProgress = std::function<void(const records::RagEmbedProgress&)>;

Result<records::RagReindexStats, RagError> run_corpus_reindex(const Endpoints& endpoints, const ReindexJob& job,
                                                              const ReindexProgress& progress);

}  // namespace ormalux::services::rag
