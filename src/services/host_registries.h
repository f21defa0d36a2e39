#pragma once
// What one host (the window, ormalux-invoke, a test's handle) holds for its
// lifetime besides its folders: the registries of the engines, each a class
// of the engine whose data it holds with its lock private, created empty with
// the host. Two hosts never share one, so two test handles in one process do
// not see each other's streams, pulls, sidecar, outside calls or defaults.
//
// It lives at the top of services/ because it names every engine's registry;
// app/ and bridge/ only forward-declare it. The export destinations, read by
// app/ itself, are held by the host beside it (AppHandle::export_destinations).
#include "services/hf_hub/download_registry.h"
#include "services/inference_gateway/abort_registry.h"
#include "services/model_store/pull_registry.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "services/provider_keys/defaults.h"
#include "services/rag/query.h"
#include "util/running_calls.h"

namespace ormalux::services {

struct HostRegistries {
    inference_gateway::AbortRegistry inference_streams;  // the running local streams, by request id
    model_store::PullRegistry model_pulls;               // the runtime's pulls, by model id
    hf_hub::DownloadRegistry hub_downloads;              // the hub's downloads, by model id
    privacy_filter_sidecar::SidecarRegistry sidecar;     // the one optional sidecar process
    privacy_filter::KnownValuesCache known_values;       // the known values of the chat scrubbed last
    RunningCalls outside_calls;                          // chat turns and searches still running
    // The local work still running: runtime streams and pulls, hub downloads
    // and re-index runs. The safe shutdown ends them before its last seal.
    RunningCalls local_work;
    provider_keys::DefaultsCache provider_defaults;  // each profile's provider defaults, loaded once
    rag::QueryConnections rag_queries;               // the corpus databases the queries keep open
};

}  // namespace ormalux::services
