/*
 * Locks the corpus folder through a descriptor on the folder itself, so no lock file is needed,
 * and tries once without waiting.
 */
#include "services/rag/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "util/sys.h"

namespace ormalux::services::rag {

std::optional<CorpusRunLock> CorpusRunLock::try_take(const std::filesystem::path& corpus_folder, std::string& why) {
    auto fd = sys::open(corpus_folder, O_RDONLY | O_DIRECTORY);
    if (!fd) {
        why = fd.error().text;
        return std::nullopt;
    }
    if (sys::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        why.clear();
        return std::nullopt;
    }
    // The flock lasts only while this descriptor stays open, so the returned object must own it.
    return CorpusRunLock(std::move(*fd));
}

}  // namespace ormalux::services::rag
