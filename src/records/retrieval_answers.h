#pragma once
// What document retrieval answers the page: corpus lists, scanned documents,
// query hits, re-index statistics and the re-index progress event. Written
// compact only; none of them is ever read back.
#include <cstdint>
#include <string>
#include <vector>

namespace ormalux::records {

struct CorpusListEntry {
    std::string id;
    std::string metaRaw;  // the stored metadata text, written as one JSON string
    bool operator==(const CorpusListEntry&) const = default;
};

struct RagDocRecord {
    std::string docId;
    std::string relPath;
    uint64_t bytes = 0;
    std::string contentHash;
    bool indexed = false;
    bool operator==(const RagDocRecord&) const = default;
};

struct RagHit {
    std::string chunkId;
    std::string docId;
    std::string docPath;
    std::string text;
    float distance = 0;
    uint32_t charStart = 0;
    uint32_t charEnd = 0;
    bool operator==(const RagHit&) const = default;
};

struct RagFileError {
    std::string relPath;
    std::string reason;
    bool operator==(const RagFileError&) const = default;
};

struct RagReindexStats {
    uint32_t docsScanned = 0;
    uint32_t docsChanged = 0;
    uint32_t docsRemoved = 0;
    uint32_t chunksAdded = 0;
    uint32_t chunksRemoved = 0;
    uint32_t embedFailures = 0;
    uint64_t durationMs = 0;
    std::vector<RagFileError> fileErrors;
    bool operator==(const RagReindexStats&) const = default;
};

struct RagEmbedProgress {
    uint32_t docIndex = 0;  // counted from 1
    uint32_t docCount = 0;
    uint32_t chunksEmbedded = 0;
    bool operator==(const RagEmbedProgress&) const = default;
};

// Answers of rag_list_corpora, rag_scan_docs and rag_query: JSON arrays in
// list order.
std::string corpus_list_to_json(const std::vector<CorpusListEntry>& corpora);
std::string rag_docs_to_json(const std::vector<RagDocRecord>& docs);
std::string rag_hits_to_json(const std::vector<RagHit>& hits);
// Answer of rag_reindex.
std::string rag_reindex_stats_to_json(const RagReindexStats& stats);
// Payload of "rag://reindex/<corpus id>".
std::string rag_embed_progress_to_json(const RagEmbedProgress& progress);

}  // namespace ormalux::records
