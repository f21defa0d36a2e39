#pragma once
// What the corpus remembers of the files whose text could not be extracted
// (a damaged PDF, a sheet too large to expand, a file that is mostly NUL):
// the file's size and modification time when it failed, its content hash and
// the reason. While both stay the same the scan reports the reason again
// without reading the file, so a failure costs its extraction once, not on
// every run. One row per relPath in the table `refused_files`.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "services/rag/store.h"
#include "util/result.h"

namespace ormalux::services::rag {

struct RememberedRefusal {
    uint64_t bytes = 0;
    int64_t mtime_ns = 0;
    std::string content_hash;
    std::string reason;
};

using RememberedRefusals = std::unordered_map<std::string, RememberedRefusal>;  // by relPath

// Whether a failure is the file's own and so remembered: a reader's refusal
// or error, a crash or a limit of the reader on it. A file that could not be
// read now may be readable next time without any change of its own (a lock, a
// permission), an extractor that could not be started or answered nothing
// whole fails for every file alike, and a stalled extraction is the run's:
// none of them is.
bool is_file_refusal(std::string_view reason);

// Every row ("refused_files read: {}").
Result<RememberedRefusals> read_refusals(const CorpusDb& db);
// Inserts or replaces the row of `rel_path` ("refused_files write: {}").
Status<> remember_refusal(const CorpusDb& db, std::string_view rel_path, const RememberedRefusal& refusal);
// Removes the row of `rel_path`, if any ("refused_files delete: {}").
Status<> forget_refusal(const CorpusDb& db, std::string_view rel_path);

}  // namespace ormalux::services::rag
