/*
 * Draws text, rules and rows on the current page of one PDF, turning millimetres from the top into
 * points from the bottom. Fonts come first: resolve_pdf_fonts picks a face for each role, and
 * draw_text starts from that face and asks ExportPdf for another one wherever a glyph is missing.
 * Loaded faces and fallback answers are kept for the life of the document, misses included. The
 * fill colour stays set between calls, so a caller sets its own before drawing text, above all
 * after a row or footer helper.
 */
#include "services/export_renderer/pdf_page.h"

#include <vector>

#include "services/export_renderer/text_helpers.h"
#include "util/files.h"
#include "util/utf8.h"

namespace ormalux::services::export_renderer {

namespace fs = std::filesystem;

namespace {

float x_pt(float x_mm) { return x_mm * kPointsPerMm; }
// PDF counts y upward from the bottom edge: 24 mm from the top gives (297 - 24) * 2.834646, about
// 773.9 pt.
float y_pt(float y_mm) { return (kPageHeightMm - y_mm) * kPointsPerMm; }

// `bold` steers the family lookup and the later fallback, but not the two files, so a bold role
// has to name bold files itself.
struct Role {
    const char* files[2];
    const char* stand_in_family;
    bool bold;
    pdf::StandardFont standard;
    const char* error;
};

// The Windows faces first, then their metric-compatible stand-ins, then the
// standard fonts that every PDF reader has.
constexpr Role kRegular{{"tahoma.ttf", "arial.ttf"},
                        "Liberation Sans",
                        false,
                        pdf::StandardFont::Helvetica,
                        "Failed to resolve regular font"};
constexpr Role kBold{{"tahomabd.ttf", "arialbd.ttf"},
                     "Liberation Sans",
                     true,
                     pdf::StandardFont::HelveticaBold,
                     "Failed to resolve bold font"};
constexpr Role kMono{
    {"cour.ttf", "consola.ttf"}, "Liberation Mono", false, pdf::StandardFont::Courier, "Failed to resolve mono font"};

// A file that cannot be read gives nothing from load_face, just like a missing one, so the search
// goes on to the next candidate.
Result<FontHandle> resolve_role(ExportPdf& pdf, const Role& role) {
    for (const char* file : role.files)
        if (auto id = load_font_file(pdf, file)) return FontHandle{*id, role.bold};
    if (auto path = pdf.library().family_face(role.stand_in_family, role.bold))
        if (auto id = pdf.load_face(*path)) return FontHandle{*id, role.bold};
    if (auto id = pdf.document().add_standard_font(role.standard)) return FontHandle{*id, role.bold};
    return err(role.error);
}

// Covers U+0000 to U+001F and U+007F to U+009F; the no-break space at U+00A0 is kept.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

// The library is held by reference and must outlive this object.
ExportPdf::ExportPdf(std::string title, const pdf::FontLibrary& library)
    : doc_(std::move(title), kPageWidthMm * kPointsPerMm, kPageHeightMm * kPointsPerMm, "Layer 1"), library_(library) {}

// A failed load is stored as well, so an unreadable file is tried once per document. Two roles
// that end at the same path share one embedded font.
std::optional<pdf::FontId> ExportPdf::load_face(const fs::path& path) {
    auto it = loaded_.find(path);
    if (it != loaded_.end()) return it->second;
    std::optional<pdf::FontId> id;
    if (auto bytes = read_file(path)) id = doc_.add_truetype_font(std::move(*bytes));
    loaded_.emplace(path, id);
    return id;
}

std::optional<pdf::FontId> ExportPdf::fallback_for(char32_t c, bool bold) {
    auto key = std::make_pair(c, bold);
    auto it = fallbacks_.find(key);
    if (it != fallbacks_.end()) return it->second;
    std::optional<pdf::FontId> id;
    if (auto path = library_.face_with_char(c, bold)) {
        id = load_face(*path);
        // The library's answer is checked against the font as loaded. If the glyph is not there
        // the stored answer is nothing, and draw_text shows "?" for this character.
        if (id && !doc_.has_glyph(*id, c)) id.reset();
    }
    fallbacks_.emplace(key, id);
    return id;
}

Result<PdfFonts> resolve_pdf_fonts(ExportPdf& pdf) {
    PdfFonts fonts;
    ORMA_ASSIGN_OR_RETURN(fonts.regular, resolve_role(pdf, kRegular));
    ORMA_ASSIGN_OR_RETURN(fonts.bold, resolve_role(pdf, kBold));
    ORMA_ASSIGN_OR_RETURN(fonts.mono, resolve_role(pdf, kMono));
    return fonts;
}

std::optional<pdf::FontId> load_font_file(ExportPdf& pdf, std::string_view file_name) {
    auto path = pdf.library().file_named(file_name);
    if (!path) return std::nullopt;
    return pdf.load_face(*path);
}

// Drawing calls go through layer(), which follows page_, so page_ is switched for the call and
// then put back. A page added inside `draw` would therefore not stay the current one.
void ExportPdf::draw_in_front(size_t page, const std::function<void()>& draw) {
    const size_t current = std::exchange(page_, page);
    doc_.layer(page).in_front(draw);
    page_ = current;
}

float new_pdf_page(ExportPdf& pdf) {
    pdf.page_ = pdf.doc_.add_page();
    return kTopOfPage;
}

void fill(ExportPdf& pdf, uint8_t r, uint8_t g, uint8_t b) { pdf.layer().fill_rgb(r / 255.f, g / 255.f, b / 255.f); }

void draw_text(ExportPdf& pdf, FontHandle font, float size, float x, float y, std::string_view text) {
    std::vector<pdf::TextSegment> segments;
    auto put = [&](pdf::FontId id, char32_t c) {
        // Neighbouring characters of one face share a segment. If only the middle one of three
        // characters needs a fallback, three segments result, the last back in the role's own
        // face.
        if (segments.empty() || !(segments.back().font == id)) segments.push_back({id, size, {}});
        segments.back().text += c;
    };
    for (char32_t c : utf8_to_scalars(text)) {
        if (c == U'\t') c = U' ';
        if (is_control(c)) continue;
        if (pdf.document().has_glyph(font.id, c)) {
            put(font.id, c);
        } else if (auto other = pdf.fallback_for(c, font.bold)) {
            put(*other, c);
        } else {
            // No installed face has it: a visible mark rather than a silent gap.
            put(font.id, U'?');
        }
    }
    // An empty text, or one of control characters alone, still passes one empty segment, so the
    // layer never gets an empty list.
    if (segments.empty()) segments.push_back({font.id, size, {}});
    pdf.layer().text(x_pt(x), y_pt(y), segments);
}

void draw_label_value_row(ExportPdf& pdf, const PdfFonts& fonts, float y, std::string_view label,
                          std::string_view value) {
    fill(pdf, 80, 80, 80);
    draw_text(pdf, fonts.bold, 8, kLeftMm, y, std::string(label) + ":");
    fill(pdf, 20, 20, 20);
    draw_text(pdf, fonts.regular, 8, kValueColumnMm, y, truncate_with_ellipsis(value, 100));
}

// No page is broken here, so the caller must have room for all the rows. Three rows with step 5
// from cursor 44 have their baselines at 48, 53 and 58, and the answer is 59.
float draw_label_value_rows(ExportPdf& pdf, const PdfFonts& fonts, float cursor, std::span<const LabelValue> rows,
                            float step) {
    for (const auto& [label, value] : rows) {
        draw_label_value_row(pdf, fonts, cursor + 4, label, value);
        cursor += step;
    }
    return cursor;
}

// From cursor 100, two wrapped lines stand at 107 and 110.5 and the answer is 111. The page is not
// broken here either.
float draw_footer(ExportPdf& pdf, const PdfFonts& fonts, float cursor, std::string_view text) {
    draw_rule(pdf, cursor, 180, 20, 20);
    fill(pdf, 100, 100, 100);
    cursor += 4;
    for (const std::string& line : wrap_text(text, 110)) {
        draw_text(pdf, fonts.regular, 7, kLeftMm, cursor + 3, line);
        cursor += 3.5f;
    }
    return cursor;
}

// Sets the stroke colour, which PDF keeps apart from the fill colour, so text drawn after a rule
// keeps its own colour.
void draw_rule(ExportPdf& pdf, float y, uint8_t r, uint8_t g, uint8_t b) {
    pdf::Layer& layer = pdf.layer();
    layer.stroke_rgb(r / 255.f, g / 255.f, b / 255.f);
    layer.line_width(0.4f);
    layer.stroke_line({{x_pt(kLeftMm), y_pt(y)}, {x_pt(kRuleEndMm), y_pt(y)}});
}

}  // namespace ormalux::services::export_renderer
