#pragma once
// The ten commands of document retrieval: seven synchronous corpus commands
// (rag_init_dir, rag_list_corpora, rag_create_corpus, rag_update_meta,
// rag_delete_corpus, rag_reveal_in_explorer, rag_scan_docs) and the
// asynchronous rag_reindex, with its "rag://reindex/<id>" progress events,
// rag_query and rag_embedding_dimension.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::rag {

// `endpoints.runtime` is the local runtime that embeds and answers /api/tags.
void register_rag_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::rag
