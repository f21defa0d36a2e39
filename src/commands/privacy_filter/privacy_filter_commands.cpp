/*
 * Registers the commands that scrub a text, reverse the substitution, check for injection and look
 * after the sidecar's model cache. The handlers keep no state of their own: what must last between
 * calls lives in the host's registries, reached through the context. Scrub and reverse are given
 * the same `known_values`, while scrub, injection check, warm-up and status share the one
 * `sidecar`.
 */
#include "commands/privacy_filter/privacy_filter_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "bridge/typed_command.h"
#include "services/host_registries.h"
#include "services/privacy_filter/scrub_request.h"
#include "services/privacy_filter_sidecar/model_cache.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "services/privacy_filter_sidecar/sidecar_calls.h"

namespace ormalux::commands::privacy_filter {

namespace pf = services::privacy_filter;
namespace sc = services::privacy_filter_sidecar;

// The scrub's cap is `kScrubTextCap` plus `1u << 20`, so 1,048,576 on top of what the texts alone
// may take. A change of `kScrubTextCap` carries over to the cap by itself.
void register_privacy_filter_commands(bridge::Dispatcher& dispatcher, const Endpoints&) {
    using bridge::answer;
    using bridge::CommandContext;
    // The scrub's texts, with room for its ids, names and layers.
    dispatcher.cap_text("privacy_filter_scrub", pf::kScrubTextCap + (1u << 20));
    bridge::add_typed<records::PrivacyFilterScrubRequest>(
        dispatcher, "privacy_filter_scrub", {"request"}, [](CommandContext& ctx, auto& request) {
            return answer(
                pf::privacy_filter_scrub(ctx.app(), ctx.registries().sidecar, ctx.registries().known_values, request));
        });
    // Works from `known_values` and the app alone; unlike the scrub it is not handed the sidecar.
    bridge::add_typed<records::PrivacyFilterReverseRequest>(
        dispatcher, "privacy_filter_reverse_substitute", {"request"}, [](CommandContext& ctx, auto& request) {
            return answer(pf::privacy_filter_reverse_substitute(ctx.app(), ctx.registries().known_values, request));
        });
    bridge::add_typed<records::PrivacyFilterInjectionCheckRequest>(
        dispatcher, "privacy_filter_injection_check", {"request"}, [](CommandContext& ctx, auto& request) {
            return answer(sc::privacy_filter_injection_check(ctx.app(), ctx.registries().sidecar, request));
        });
    bridge::add_typed<records::PrivacyFilterWarmupRequest>(
        dispatcher, "privacy_filter_warmup_injection_guard", {"request"}, [](CommandContext& ctx, auto& request) {
            return answer(sc::privacy_filter_warmup_injection_guard(ctx.app(), ctx.registries().sidecar, request));
        });
    // Asks the registry's own sidecar object, whereas the cache status below is a free function
    // that gets no host state.
    bridge::add_typed<>(dispatcher, "privacy_filter_sidecar_status", {},
                        [](CommandContext& ctx) { return answer(ctx.registries().sidecar.status()); });
    bridge::add_typed<>(dispatcher, "privacy_filter_sidecar_cache_status", {},
                        [](CommandContext&) { return answer(sc::sidecar_cache_status()); });
    // `target` is passed on as the page sent it; which targets are valid is decided in
    // `delete_sidecar_cache`, whose result becomes the answer.
    bridge::add_typed<std::string>(
        dispatcher, "privacy_filter_delete_sidecar_cache", {"target"},
        [](CommandContext&, auto& target) { return answer(sc::delete_sidecar_cache(target)); });
}

}  // namespace ormalux::commands::privacy_filter
