#pragma once
// A small PDF writer for the exports: pages of one size, each with its own
// optional-content group (all named alike), TrueType faces embedded whole as
// Type0/CIDFontType2 with Identity-H, their widths and a ToUnicode map (so the
// text can be copied and searched), the standard Helvetica, Helvetica-Bold and
// Courier in the WinAnsi encoding, fill and stroke colours, lines and text
// runs. The file is written to memory.
//
//   pdf::Document doc("Ormalux Export", 595.28f, 841.89f, "Layer 1");
//   auto font = doc.add_standard_font(pdf::StandardFont::Helvetica);
//   pdf::Layer& layer = doc.layer(0);
//   layer.fill_rgb(0.1f, 0.1f, 0.1f);
//   layer.text(72, 700, {{*font, 12, U"Hello"}});
//   auto bytes = doc.save();
//
// Coordinates are PDF points from the bottom-left corner. Nothing here wraps,
// measures or shapes text: a run shows each character by its font's glyph.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ormalux::services::pdf {

enum class StandardFont { Helvetica, HelveticaBold, Courier };

// A font of one document; valid only in the document that made it.
struct FontId {
    uint32_t index = 0;
    bool operator==(const FontId&) const = default;
};

// One piece of a text run: characters shown in one font at one size.
struct TextSegment {
    FontId font;
    float size = 0;
    std::u32string text;
};

class Document;

// The drawing of one page (its one optional-content group).
class Layer {
public:
    void fill_rgb(float r, float g, float b);
    void stroke_rgb(float r, float g, float b);
    void line_width(float points);
    // An open polyline through the points, stroked.
    void stroke_line(const std::vector<std::pair<float, float>>& points);
    // One text object: the segments in order, the first starting with its
    // baseline at (x, y); each continues where the previous one ended.
    // Characters a segment's font cannot show are left out.
    void text(float x, float y, const std::vector<TextSegment>& segments);

private:
    friend class Document;
    explicit Layer(Document* doc) : doc_(doc) {}
    Document* doc_;
    std::string content_;
};

class Document {
public:
    // A document with its first page already in place.
    Document(std::string title, float width_pt, float height_pt, std::string layer_name);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Appends a page of the document's size with its own layer; its index.
    size_t add_page();
    size_t page_count() const { return layers_.size(); }
    Layer& layer(size_t page) { return *layers_.at(page); }

    // Embeds a TrueType face (glyf outlines, a Unicode cmap) from the bytes of
    // its file; nothing when the bytes are not such a face.
    std::optional<FontId> add_truetype_font(std::string bytes);
    std::optional<FontId> add_standard_font(StandardFont font);
    // Whether the font shows the character by a glyph of its own (for a
    // standard font: whether WinAnsi holds it).
    bool has_glyph(FontId font, char32_t c) const;

    // The whole file.
    Result<std::string> save() const;

private:
    friend class Layer;
    struct Font;
    class Writer;  // save()'s objects, their numbers and the file's layout
    void encode_segment(const TextSegment& segment, std::string& out);

    std::string title_;
    float width_, height_;
    std::string layer_name_;
    std::vector<std::unique_ptr<Layer>> layers_;
    std::vector<std::unique_ptr<Font>> fonts_;
    void* ft_library_ = nullptr;
};

// The WinAnsi byte of a character, or 0 when the encoding lacks it.
unsigned char winansi_byte(char32_t c);

}  // namespace ormalux::services::pdf
