/*
 * Turns loosely typed JSON into typed default selections and merges one change into a stored
 * default. Reading a whole default accepts two layouts, while a set request is first turned into a
 * variant and then applied to its one scope. Failures come back as error results, before a target
 * is touched.
 */
#include "records/provider_manifests.h"

namespace ormalux::records {

Result<ProviderGlobalDefault> global_default_from_value(const json::Value& v) {
    ProviderGlobalDefault out;
    if (v.is_null()) return out;
    if (!v.is_object()) return err("scoped_global_default: expected object or null");
    const json::Value* chat = v.find("chat");
    const json::Value* search = v.find("search");
    // The presence of either key picks the scoped form, even with a null value:
    // {"chat":null,"providerId":"a","modelId":"b"} gives no chat default, and the flat keys are
    // ignored.
    if (chat || search) {
        if (chat && !chat->is_null()) {
            auto read = json::from_value<ProviderModelSelection>(*chat);
            if (!read) return err(read.take_error());
            out.chat = std::move(*read);
        }
        if (search && !search->is_null()) {
            auto read = json::from_value<ProviderSearchSelection>(*search);
            if (!read) return err(read.take_error());
            out.search = std::move(*read);
        }
        return out;
    }
    // The older flat form held only the chat model.
    if (v.find("providerId") && v.find("modelId")) {
        auto read = json::from_value<ProviderModelSelection>(v);
        if (!read) return err(read.take_error());
        out.chat = std::move(*read);
    }
    // An object with neither form, such as {} or {"providerId":"a"} alone, succeeds with both
    // scopes empty.
    return out;
}

Result<ScopedGlobalDefault> scoped_global_default_from_request(const ProviderDefaultsSetGlobalRequest& request) {
    const bool chat = request.scope == "chat";
    // Past this check, a false chat can only mean "search"; a third scope needs its own branch
    // below.
    if (!chat && request.scope != "search") return err("unknown_scope:" + request.scope);
    if (chat) {
        ChatScopeDefault change;
        if (request.selection) {
            auto read = json::from_value<ProviderModelSelection>(*request.selection);
            ORMA_TRY_WITH(read, "invalid_chat_selection:");
            change.selection = std::move(*read);
        }
        return ScopedGlobalDefault(std::move(change));
    }
    SearchScopeDefault change;
    if (request.selection) {
        auto read = json::from_value<ProviderSearchSelection>(*request.selection);
        ORMA_TRY_WITH(read, "invalid_search_selection:");
        change.selection = std::move(*read);
    }
    return ScopedGlobalDefault(std::move(change));
}

// Assigns the whole optional, so none erases the old selection; the other scope stays as it was.
void apply_scoped_global_default(ProviderGlobalDefault& target, const ScopedGlobalDefault& change) {
    if (const auto* chat = std::get_if<ChatScopeDefault>(&change))
        target.chat = chat->selection;
    else
        target.search = std::get<SearchScopeDefault>(change).selection;
}

}  // namespace ormalux::records
