#include "commands/privacy_filter/privacy_filter_commands.h"

#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "records/json/writer.h"
#include "services/host_registries.h"
#include "services/privacy_filter/scrub_request.h"
#include "services/privacy_filter_sidecar/model_cache.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "services/privacy_filter_sidecar/sidecar_calls.h"

namespace ormalux::commands::privacy_filter {

namespace pf = services::privacy_filter;
namespace sc = services::privacy_filter_sidecar;

void register_privacy_filter_commands(bridge::Dispatcher& dispatcher, const Endpoints&) {
    dispatcher.add("privacy_filter_scrub", [](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
        ORMA_ASSIGN_OR_RETURN(auto request,
                              json::arg<records::PrivacyFilterScrubRequest>(args, "privacy_filter_scrub", "request"));
        ORMA_ASSIGN_OR_RETURN(auto result, pf::privacy_filter_scrub(ctx.app(), ctx.registries().sidecar, request));
        return bridge::JsonText{json::write_compact(result)};
    });
    dispatcher.add("privacy_filter_reverse_substitute",
                   [](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
                       ORMA_ASSIGN_OR_RETURN(auto request, json::arg<records::PrivacyFilterReverseRequest>(
                                                               args, "privacy_filter_reverse_substitute", "request"));
                       ORMA_ASSIGN_OR_RETURN(auto result, pf::privacy_filter_reverse_substitute(ctx.app(), request));
                       return bridge::JsonText{json::write_compact(result)};
                   });
    dispatcher.add(
        "privacy_filter_injection_check", [](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
            sc::SidecarRegistry& registry = ctx.registries().sidecar;
            ORMA_ASSIGN_OR_RETURN(auto request, json::arg<records::PrivacyFilterInjectionCheckRequest>(
                                                    args, "privacy_filter_injection_check", "request"));
            ORMA_ASSIGN_OR_RETURN(auto result, sc::privacy_filter_injection_check(ctx.app(), registry, request));
            return bridge::JsonText{json::write_compact(result)};
        });
    dispatcher.add(
        "privacy_filter_warmup_injection_guard",
        [](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
            sc::SidecarRegistry& registry = ctx.registries().sidecar;
            ORMA_ASSIGN_OR_RETURN(auto request, json::arg<records::PrivacyFilterWarmupRequest>(
                                                    args, "privacy_filter_warmup_injection_guard", "request"));
            ORMA_ASSIGN_OR_RETURN(auto result, sc::privacy_filter_warmup_injection_guard(ctx.app(), registry, request));
            return bridge::JsonText{json::write_compact(result)};
        });
    dispatcher.add("privacy_filter_sidecar_status",
                   [](const json::Value&, bridge::CommandContext& ctx) -> bridge::Answer {
                       return bridge::JsonText{json::write_compact(ctx.registries().sidecar.status())};
                   });
    dispatcher.add("privacy_filter_sidecar_cache_status",
                   [](const json::Value&, bridge::CommandContext&) -> bridge::Answer {
                       return bridge::JsonText{json::write_compact(sc::sidecar_cache_status())};
                   });
    dispatcher.add("privacy_filter_delete_sidecar_cache",
                   [](const json::Value& args, bridge::CommandContext&) -> bridge::Answer {
                       ORMA_ASSIGN_OR_RETURN(
                           auto target, json::arg<std::string>(args, "privacy_filter_delete_sidecar_cache", "target"));
                       ORMA_TRY(sc::delete_sidecar_cache(target));
                       return json::Value(nullptr);
                   });
}

}  // namespace ormalux::commands::privacy_filter
