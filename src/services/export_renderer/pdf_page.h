#pragma once
// The page layer every export PDF is drawn through: A4 portrait, millimetres
// from the top-left corner (y is a text baseline), one "Layer 1" per page, the
// three font roles with their fallbacks, and four drawing operations.
//
//   ExportPdf pdf("Ormalux Export", FontLibrary::system());
//   ORMA_ASSIGN_OR_RETURN(PdfFonts fonts, resolve_pdf_fonts(pdf));
//   fill(pdf, 180, 20, 20);
//   draw_text(pdf, fonts.bold, 18, 14, 24, "ORMALUX");
//   float cursor = new_pdf_page(pdf);    // 16
//   ORMA_ASSIGN_OR_RETURN(std::string bytes, pdf.save());
//
// A renderer keeps its cursor itself and breaks the page before a block when
// cursor + height > kLowestBaseline.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "services/pdf/document.h"
#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

inline constexpr float kPageWidthMm = 210;
inline constexpr float kPageHeightMm = 297;
inline constexpr float kPointsPerMm = 2.834646f;
inline constexpr float kLeftMm = 14;
inline constexpr float kRuleEndMm = 196;
inline constexpr float kValueColumnMm = 52;
inline constexpr float kTopOfPage = 16;
inline constexpr float kLowestBaseline = 281;

// One role's font: the face chosen for it (or its standard fallback) and its
// weight, which the per-character fallback keeps.
struct FontHandle {
    pdf::FontId id;
    bool bold = false;
};

struct PdfFonts {
    FontHandle regular;
    FontHandle bold;
    FontHandle mono;
};

// One export document: the writer's document, the current page and the faces
// loaded for it. Nothing outlives it; every export reads its font files anew.
class ExportPdf {
public:
    ExportPdf(std::string title, const pdf::FontLibrary& library);

    pdf::Document& document() { return doc_; }
    const pdf::FontLibrary& library() const { return library_; }
    size_t page() const { return page_; }
    pdf::Layer& layer() { return doc_.layer(page_); }
    Result<std::string> save() { return doc_.save(); }
    Status<> save(const pdf::Document::Sink& sink) { return doc_.save(sink); }
    // Draws with `draw` on the open page `page` (the current one meanwhile),
    // in front of what it holds, as though drawn before anything else.
    void draw_in_front(size_t page, const std::function<void()>& draw);

    // The face loaded from `path` (once per document), or nothing.
    std::optional<pdf::FontId> load_face(const std::filesystem::path& path);
    // The face that shows `c` in place of a role face that lacks it.
    std::optional<pdf::FontId> fallback_for(char32_t c, bool bold);

private:
    friend float new_pdf_page(ExportPdf& pdf);
    pdf::Document doc_;
    const pdf::FontLibrary& library_;
    size_t page_ = 0;
    std::map<std::filesystem::path, std::optional<pdf::FontId>> loaded_;
    std::map<std::pair<char32_t, bool>, std::optional<pdf::FontId>> fallbacks_;
};

// A role's face by the file names in order, then the stand-in family, then
// the standard font. Fails only when even the standard font is refused.
Result<PdfFonts> resolve_pdf_fonts(ExportPdf& pdf);
// The face of the file `file_name` in the library, embedded, or nothing.
std::optional<pdf::FontId> load_font_file(ExportPdf& pdf, std::string_view file_name);

// Appends a page and makes it current; the cursor of a new page (16).
float new_pdf_page(ExportPdf& pdf);
// The fill colour for what follows (text), as RGB bytes.
void fill(ExportPdf& pdf, uint8_t r, uint8_t g, uint8_t b);
// One run at baseline (x, y) in mm. Characters the font lacks are shown by
// another installed face that has them; one no face has shows as "?", and
// control characters are left out.
void draw_text(ExportPdf& pdf, FontHandle font, float size, float x, float y, std::string_view text);
// "<label>:" bold 8 pt grey at 14 mm, the value (cut to 100 characters)
// regular 8 pt at 52 mm, on one baseline.
void draw_label_value_row(ExportPdf& pdf, const PdfFonts& fonts, float y, std::string_view label,
                          std::string_view value);
// A 0.4 pt line from 14 to 196 mm at y in the given colour.
void draw_rule(ExportPdf& pdf, float y, uint8_t r, uint8_t g, uint8_t b);

using LabelValue = std::pair<const char*, std::string>;
// One label/value row per entry, the first at cursor + 4, `step` mm apart;
// answers the cursor below the last.
float draw_label_value_rows(ExportPdf& pdf, const PdfFonts& fonts, float cursor, std::span<const LabelValue> rows,
                            float step);
// The closing block of a document: a red rule at `cursor`, then `text` in
// grey 7 pt wrapped at 110 characters; answers the cursor below it.
float draw_footer(ExportPdf& pdf, const PdfFonts& fonts, float cursor, std::string_view text);

}  // namespace ormalux::services::export_renderer
