#pragma once
// What the shell needs to know before it opens its window, compiled in and
// read-only after start-up.
#include <span>
#include <string_view>

#include "page/access_list.h"
#include "page/embedded_assets.h"
#include "version.h"

namespace ormalux::page {

struct PackageIdentity {
    std::string_view product_name = "Ormalux";
    std::string_view version = kVersion;
    std::string_view identifier = "com.tellwrightsystems.ormalux";
    std::string_view authors = "Tellwright Systems";
    std::string_view description = "Ormalux desktop shell";
    std::string_view package_name = "ormalux";
};

struct WindowConfig {
    std::string_view label = "main";
    std::string_view url = "index.html";
    std::string_view title = "Ormalux";
    int width = 1280, height = 820;
    int min_width = 960, min_height = 640;
    bool frameless = true;  // the page draws its own title bar
    bool shadow = true;
    bool file_drop_handling = false;
    bool zoom_hotkeys = false;
};

// The page's origin and the two schemes the shell serves.
inline constexpr std::string_view kPageScheme = "ormalux";
inline constexpr std::string_view kPageOrigin = "ormalux://localhost";
inline constexpr std::string_view kAssetScheme = "asset";

struct ApplicationContext {
    PackageIdentity identity;
    WindowConfig window;
    EmbeddedPageAssets assets;
    const PageAccessList* access_list = nullptr;
};

ApplicationContext generated_context(std::span<const EmbeddedAsset> page_files);

// True for an address of the page's own origin ("ormalux://localhost/...").
bool is_page_address(std::string_view uri);

}  // namespace ormalux::page
