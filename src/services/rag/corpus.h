#pragma once
// Corpora and their folders: where they live, the id rule, the two values the
// core reads from a corpus's meta.json, and the seven synchronous corpus
// operations behind the page's commands. Every error is one plain text.
//
// A corpus folder <data>/corpora/<id>/ holds docs/ (the user's documents),
// corpus.db (services/rag/store.h) and meta.json (the page's own text, kept
// byte for byte and always replaced whole through a temporary file).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/retrieval_answers.h"
#include "util/result.h"

namespace ormalux::services::rag {

// <data_dir>/corpora; fails when the host names no data folder. Creates nothing.
Result<std::filesystem::path> corpora_root(const std::filesystem::path& data_dir);
// 12 to 48 bytes ("invalid_corpus_id: length {n} out of range"), then only
// 0-9, "_", a-z ("invalid_corpus_id: invalid characters"). Returns the id.
Result<std::string> validate_corpus_id(std::string_view id);
// The corpus folder; the id is validated before any path is built.
Result<std::filesystem::path> corpus_dir(const std::filesystem::path& data_dir, std::string_view id);

// "embedDim": a JSON number written as a non-negative integer that fits 32
// bits. Errors "invalid_meta_json: {reader's text}", "invalid_meta_json:
// missing embedDim", "invalid_meta_json: embedDim {n} out of range".
Result<uint32_t> read_meta_embed_dim(std::string_view meta_text);
// "embedModel": a JSON string, the empty one included.
Result<std::string> read_meta_embed_model(std::string_view meta_text);
// meta.json as UTF-8 text; "Failed to read meta: {}".
Result<std::string> read_meta(const std::filesystem::path& corpus_folder);

// An existing collection as its meta file describes it.
struct OpenedCorpus {
    std::filesystem::path folder;
    std::string meta;  // meta.json's text
    uint32_t dim = 0;  // its embedDim
};
// corpus_dir, read_meta and read_meta_embed_dim in turn; the first failing
// step's error.
Result<OpenedCorpus> open_corpus(const std::filesystem::path& data_dir, std::string_view id);

// The operations of the commands of the same names.
Result<std::string> rag_init_dir(const std::filesystem::path& data_dir);
Result<std::vector<records::CorpusListEntry>> rag_list_corpora(const std::filesystem::path& data_dir);
// Checks the id and metaRaw's embedDim before anything is created; a failure
// after that removes what this call created, so no half-created corpus stays.
Status<> rag_create_corpus(const std::filesystem::path& data_dir, std::string_view id, std::string_view meta_raw);
Status<> rag_update_meta(const std::filesystem::path& data_dir, std::string_view id, std::string_view meta_raw);
// Refused while the corpus's re-index runs ("reindex_already_running: ...").
Status<> rag_delete_corpus(const std::filesystem::path& data_dir, std::string_view id);
// Opens the corpus's docs folder in the file manager (platform/opener.h).
Status<> rag_reveal_in_explorer(const std::filesystem::path& data_dir, std::string_view id);
Result<std::vector<records::RagDocRecord>> rag_scan_docs(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace ormalux::services::rag
