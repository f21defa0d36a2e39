#pragma once
// The two forms of an exported conversation: the canonical plain text (the
// TXT export, and the text whose SHA-256 the PDF certifies) and the A4
// transcript PDF.
//
// One clock reading serves a whole export: the PDF prints it as "Exported"
// and "Export timestamp" and hashes the canonical text rendered at that same
// time, so anyone can re-render the text from the printed time (whole seconds
// are all the text holds) and compare the digest.
#include <cstdint>
#include <string>

#include "services/export_renderer/transcript_doc.h"
#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

// The text appended to a message heading: "  (model · persona)", "  (model)",
// "  (persona: p)" or nothing.
std::string transcript_message_suffix(const TranscriptLine& line);

// The canonical text with the export time `now_ms`.
std::string render_transcript_txt_at(const TranscriptDoc& doc, uint64_t now_ms);
// The same, reading the clock once.
std::string render_transcript_txt(const TranscriptDoc& doc);

// The transcript PDF at the export time `now_ms`; errors are the font error
// texts or "PDF save failed: <reason>".
Result<std::string> render_transcript_pdf_at(const TranscriptDoc& doc, uint64_t now_ms, const pdf::FontLibrary& fonts);
// The same, reading the clock once.
Result<std::string> render_transcript_pdf(const TranscriptDoc& doc, const pdf::FontLibrary& fonts);

}  // namespace ormalux::services::export_renderer
