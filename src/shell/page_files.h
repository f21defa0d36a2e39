#pragma once
// The page compiled into this executable (generated at build time from its
// folder by ormalux-embed-page).
#include <span>

#include "page/embedded_assets.h"

namespace ormalux::gtk {

std::span<const page::EmbeddedAsset> page_files();

}  // namespace ormalux::gtk
