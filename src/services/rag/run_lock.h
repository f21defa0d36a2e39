#pragma once
// The lock a re-index holds on its corpus folder for the whole run: an
// exclusive flock, so it keeps runs apart across processes too, and the
// kernel drops it when the process ends, however it ends. Deleting a corpus
// takes it as well, so a corpus is never removed under its own run.
#include <filesystem>
#include <optional>
#include <string>

#include "util/unique_fd.h"

namespace ormalux::services::rag {

class CorpusRunLock {
public:
    // The lock; or nothing, with `why` empty when another holder has it and
    // the folder's open error otherwise.
    static std::optional<CorpusRunLock> try_take(const std::filesystem::path& corpus_folder, std::string& why);

private:
    explicit CorpusRunLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace ormalux::services::rag
