#pragma once
// The legal documents shipped with the program, rendered from their plain
// texts at build time. The text's first line is the title; "## " starts a
// heading, "- " an item, and a blank line ends a paragraph.
#include <string>
#include <string_view>

#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

Result<std::string> render_legal_pdf(std::string_view text, const pdf::FontLibrary& fonts);

}  // namespace ormalux::services::export_renderer
