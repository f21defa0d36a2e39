#pragma once
// Where the legal documents lie among the program's resources.
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "util/result.h"

namespace ormalux::app {

// The file name of a document key ("terms", "privacy_policy",
// "ai_disclosure", "oss_licenses", "about"), or nothing.
const char* legal_doc_file(std::string_view doc);

// <resource dir>/assets/legal/<file> as text; the file is not looked at.
Result<std::string> get_legal_asset_url(const AppHandle& app, std::string_view doc);

}  // namespace ormalux::app
