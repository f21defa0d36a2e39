#pragma once
// What document retrieval answers the page: corpus lists, scanned documents,
// query hits, re-index statistics and the re-index progress event. Written
// compact only; none of them is ever read back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json/record.h"

namespace ormalux::records {

struct CorpusListEntry {
    std::string id;
    std::string meta_raw;  // the stored metadata text, written as one JSON string
    bool operator==(const CorpusListEntry&) const = default;
};

struct RagDocRecord {
    std::string doc_id;
    std::string rel_path;
    uint64_t bytes = 0;
    std::string content_hash;
    bool indexed = false;
    bool operator==(const RagDocRecord&) const = default;
};

struct RagHit {
    std::string chunk_id;
    std::string doc_id;
    std::string doc_path;
    std::string text;
    float distance = 0;
    uint32_t char_start = 0;
    uint32_t char_end = 0;
    // The document's text around the chunk, from its neighbouring windows
    // (up to a window's step each side), for the privacy filter to see a
    // value that the chunk's edges cut; never sent anywhere. None where the
    // document has no window on that side.
    std::optional<std::string> before, after;
    bool operator==(const RagHit&) const = default;
};

struct RagFileError {
    std::string rel_path;
    std::string reason;
    bool operator==(const RagFileError&) const = default;
};

struct RagReindexStats {
    uint32_t docs_scanned = 0;
    uint32_t docs_changed = 0;
    uint32_t docs_removed = 0;
    uint32_t chunks_added = 0;
    uint32_t chunks_removed = 0;
    uint32_t embed_failures = 0;
    uint64_t duration_ms = 0;
    std::vector<RagFileError> file_errors;
    bool operator==(const RagReindexStats&) const = default;
};

struct RagEmbedProgress {
    uint32_t doc_index = 0;  // counted from 1
    uint32_t doc_count = 0;
    uint32_t chunks_embedded = 0;
    bool operator==(const RagEmbedProgress&) const = default;
};

constexpr auto json_record(json::tag<CorpusListEntry>) {
    return json::record<CorpusListEntry>("CorpusListEntry", json::required("id", &CorpusListEntry::id),
                                         json::required("metaRaw", &CorpusListEntry::meta_raw));
}
constexpr auto json_record(json::tag<RagDocRecord>) {
    using R = RagDocRecord;
    return json::record<R>("RagDocRecord", json::required("docId", &R::doc_id), json::required("relPath", &R::rel_path),
                           json::required("bytes", &R::bytes), json::required("contentHash", &R::content_hash),
                           json::required("indexed", &R::indexed));
}
constexpr auto json_record(json::tag<RagHit>) {
    using R = RagHit;
    return json::record<R>("RagHit", json::required("chunkId", &R::chunk_id), json::required("docId", &R::doc_id),
                           json::required("docPath", &R::doc_path), json::required("text", &R::text),
                           json::required("distance", &R::distance), json::required("charStart", &R::char_start),
                           json::required("charEnd", &R::char_end), json::optional("before", &R::before).omit_none(),
                           json::optional("after", &R::after).omit_none());
}
constexpr auto json_record(json::tag<RagFileError>) {
    return json::record<RagFileError>("RagFileError", json::required("relPath", &RagFileError::rel_path),
                                      json::required("reason", &RagFileError::reason));
}
constexpr auto json_record(json::tag<RagReindexStats>) {
    using R = RagReindexStats;
    return json::record<R>(
        "RagReindexStats", json::required("docsScanned", &R::docs_scanned),
        json::required("docsChanged", &R::docs_changed), json::required("docsRemoved", &R::docs_removed),
        json::required("chunksAdded", &R::chunks_added), json::required("chunksRemoved", &R::chunks_removed),
        json::required("embedFailures", &R::embed_failures), json::required("durationMs", &R::duration_ms),
        json::required("fileErrors", &R::file_errors));
}
constexpr auto json_record(json::tag<RagEmbedProgress>) {
    using R = RagEmbedProgress;
    return json::record<R>("RagEmbedProgress", json::required("docIndex", &R::doc_index),
                           json::required("docCount", &R::doc_count),
                           json::required("chunksEmbedded", &R::chunks_embedded));
}

// The answers are written with json::write_compact: a RagReindexStats or
// RagEmbedProgress alone, the lists as arrays in list order.

}  // namespace ormalux::records
