#pragma once
// What document retrieval answers the page: corpus lists, scanned documents,
// query hits, re-index statistics and the re-index progress event. Written
// compact only; none of them is ever read back.
#include <cstdint>
#include <string>
#include <vector>

#include "records/json/record.h"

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

constexpr auto json_record(json::tag<CorpusListEntry>) {
    return json::record<CorpusListEntry>("CorpusListEntry", json::required("id", &CorpusListEntry::id),
                                         json::required("metaRaw", &CorpusListEntry::metaRaw));
}
constexpr auto json_record(json::tag<RagDocRecord>) {
    using R = RagDocRecord;
    return json::record<R>("RagDocRecord", json::required("docId", &R::docId), json::required("relPath", &R::relPath),
                           json::required("bytes", &R::bytes), json::required("contentHash", &R::contentHash),
                           json::required("indexed", &R::indexed));
}
constexpr auto json_record(json::tag<RagHit>) {
    using R = RagHit;
    return json::record<R>("RagHit", json::required("chunkId", &R::chunkId), json::required("docId", &R::docId),
                           json::required("docPath", &R::docPath), json::required("text", &R::text),
                           json::required("distance", &R::distance), json::required("charStart", &R::charStart),
                           json::required("charEnd", &R::charEnd));
}
constexpr auto json_record(json::tag<RagFileError>) {
    return json::record<RagFileError>("RagFileError", json::required("relPath", &RagFileError::relPath),
                                      json::required("reason", &RagFileError::reason));
}
constexpr auto json_record(json::tag<RagReindexStats>) {
    using R = RagReindexStats;
    return json::record<R>(
        "RagReindexStats", json::required("docsScanned", &R::docsScanned),
        json::required("docsChanged", &R::docsChanged), json::required("docsRemoved", &R::docsRemoved),
        json::required("chunksAdded", &R::chunksAdded), json::required("chunksRemoved", &R::chunksRemoved),
        json::required("embedFailures", &R::embedFailures), json::required("durationMs", &R::durationMs),
        json::required("fileErrors", &R::fileErrors));
}
constexpr auto json_record(json::tag<RagEmbedProgress>) {
    using R = RagEmbedProgress;
    return json::record<R>("RagEmbedProgress", json::required("docIndex", &R::docIndex),
                           json::required("docCount", &R::docCount),
                           json::required("chunksEmbedded", &R::chunksEmbedded));
}

// The answers are written with json::write_compact: a RagReindexStats or
// RagEmbedProgress alone, the lists as arrays in list order.

}  // namespace ormalux::records
