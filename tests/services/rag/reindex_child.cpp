// One re-index of a corpus folder in a process of its own, which its parent
// kills at a moment of its choosing or measures.
//   rag_reindex_child CORPUS_DIR RUNTIME_URL
#include "services/rag/reindex.h"
#include "util/vector_extension.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!ormalux::register_vector_extension()) return 3;
    ormalux::Endpoints endpoints;
    endpoints.runtime = argv[2];
    (void)ormalux::services::rag::run_corpus_reindex(endpoints, {argv[1], "nomic-embed-text", 8}, nullptr);
    return 0;
}
