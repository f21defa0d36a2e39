/*
 * Turns a plain text with light markup into the bytes of a PDF. The text is first split into a
 * title and a flat list of typed blocks, then one pass over that list draws each block at a cursor
 * in millimetres that grows down the page. Before a block or line is drawn, the cursor is tested
 * against the lowest baseline, and a new page sets it back to the top.
 */
#include "services/export_renderer/legal_document.h"

#include <vector>

#include "services/export_renderer/pdf_page.h"
#include "services/export_renderer/text_helpers.h"
#include "util/text.h"

namespace ormalux::services::export_renderer {

namespace {

struct Block {
    enum Kind { Paragraph, Heading, Item } kind;
    std::string text;
};

// `open` is true only while the last block is a paragraph that can take more lines, so "a\nb\n\nc"
// gives the paragraphs "a b" and "c". A plain line right after an item or heading starts a new
// paragraph instead of continuing it. Lines are trimmed before the markers are tested, so an
// indented "- " still makes an item.
std::vector<Block> blocks_of(std::string_view body) {
    std::vector<Block> blocks;
    bool open = false;
    while (!body.empty()) {
        size_t lf = body.find('\n');
        std::string_view line = trim_white_space(body.substr(0, lf));
        // Without a line feed the rest must become empty: npos + 1 wraps to 0, and the same text
        // would be read again forever.
        body = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
        if (line.empty()) {
            open = false;
        } else if (line.substr(0, 3) == "## ") {
            blocks.push_back({Block::Heading, std::string(line.substr(3))});
            open = false;
        } else if (line.substr(0, 2) == "- ") {
            blocks.push_back({Block::Item, std::string(line.substr(2))});
            open = false;
        } else if (open) {
            blocks.back().text += " ";
            blocks.back().text += line;
        } else {
            blocks.push_back({Block::Paragraph, std::string(line)});
            open = true;
        }
    }
    return blocks;
}

}  // namespace

Result<std::string> render_legal_pdf(std::string_view text, const pdf::FontLibrary& library) {
    size_t lf = text.find('\n');
    std::string title(trim_white_space(text.substr(0, lf)));
    std::vector<Block> blocks = blocks_of(lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1));

    ExportPdf pdf("Ormalux \u2014 " + title, library);
    ORMA_ASSIGN_OR_RETURN(PdfFonts fonts, resolve_pdf_fonts(pdf));
    fill(pdf, 180, 20, 20);
    draw_text(pdf, fonts.bold, 18, kLeftMm, 24, "ORMALUX");
    fill(pdf, 40, 40, 40);
    draw_text(pdf, fonts.bold, 11, kLeftMm, 35, title);
    draw_rule(pdf, 39, 180, 20, 20);
    float cursor = 44;

    for (const Block& b : blocks) {
        if (b.kind == Block::Heading) {
            if (cursor + 14 > kLowestBaseline) cursor = new_pdf_page(pdf);
            cursor += 3;
            fill(pdf, 180, 20, 20);
            draw_text(pdf, fonts.bold, 10, kLeftMm, cursor + 4, b.text);
            cursor += 7;
            continue;
        }
        bool item = b.kind == Block::Item;
        // Items start 5 mm in to leave room for the bullet, so they wrap four characters earlier.
        // The lines after the first hang under the item's text.
        std::vector<std::string> lines = wrap_text(b.text, item ? 96 : 100);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (cursor + 5 > kLowestBaseline) cursor = new_pdf_page(pdf);
            // Set after the possible page break, because a PDF page starts with the default colour
            // and not with that of the page before.
            fill(pdf, 40, 40, 40);
            if (item && i == 0) draw_text(pdf, fonts.regular, 9, kLeftMm + 1, cursor + 4, "\u2022");
            draw_text(pdf, fonts.regular, 9, item ? kLeftMm + 5 : kLeftMm, cursor + 4, lines[i]);
            cursor += 4.5f;
        }
        cursor += item ? 1 : 3;
    }

    // The rule at +4 and the line at +9 move to a new page together when 12 mm are not left, so
    // the rule is not parted from its text.
    if (cursor + 12 > kLowestBaseline) cursor = new_pdf_page(pdf);
    draw_rule(pdf, cursor + 4, 180, 20, 20);
    fill(pdf, 100, 100, 100);
    draw_text(pdf, fonts.regular, 7, kLeftMm, cursor + 9,
              "Ormalux (Tellwright Systems). This document ships with the program.");
    return pdf.save();
}

}  // namespace ormalux::services::export_renderer
