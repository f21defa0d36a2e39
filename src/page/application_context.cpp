/*
 * Builds the start-up context around the shared access list and recognises addresses of the page's
 * origin.
 */
#include "page/application_context.h"

namespace ormalux::page {

ApplicationContext generated_context(std::span<const EmbeddedAsset> page_files) {
    return ApplicationContext{{}, {}, EmbeddedPageAssets(page_files), &page_access_list()};
}

bool is_page_address(std::string_view uri) {
    if (uri.substr(0, kPageOrigin.size()) != kPageOrigin) return false;
    std::string_view rest = uri.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/';
}

}  // namespace ormalux::page
