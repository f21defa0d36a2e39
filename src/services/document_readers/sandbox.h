#pragma once
// Extraction in a child process. Untrusted documents are read by the
// extractor program (ormalux-extract, built beside the program; its side is
// extractor.h), which limits its own address space and CPU time before it
// reads the file; a crash, a limit reached or a cap broken comes back here as
// that file's error text, and this program goes on.
#include <filesystem>
#include <stop_token>
#include <string>

#include "util/result.h"

namespace ormalux::services::document_readers {

struct Extraction {
    Result<std::string> text = std::string();
    long peak_rss_kib = 0;  // the extractor's peak resident memory
    double cpu_seconds = 0;
};

// Runs `extractor` on the document at `path` and waits for its answer. A stop
// of `stop` ends the extractor at once: "Extraction stopped: the program is
// closing" (the document's text is not known, so it is no failure of it).
Extraction run_extractor(const std::filesystem::path& extractor, const std::filesystem::path& path,
                         std::stop_token stop = {});

// The extractor beside the running executable.
std::filesystem::path extractor_beside_program();

}  // namespace ormalux::services::document_readers
