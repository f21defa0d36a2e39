#pragma once
// A small PDF writer for the exports: pages of one size, each with its own
// optional-content group (all named alike), TrueType faces embedded whole as
// Type0/CIDFontType2 with Identity-H, their widths and a ToUnicode map (so the
// text can be copied and searched), the standard Helvetica, Helvetica-Bold and
// Courier in the WinAnsi encoding, fill and stroke colours, lines and text
// runs. The file is written to memory or, in pieces, to a sink.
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
//
// A page is closed when the page after it is added (unless it is held): its
// drawing is compressed then, on helper threads, and only the compressed
// stream is kept, in memory or in a spill file (spill_pages_to), so a long
// document holds its compressed pages or, spilled, none at all.
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // What `draw` draws on this page goes in front of what the page holds,
    // and its characters count as shown before everything drawn so far: the
    // file is the one made had it been drawn first.
    void in_front(const std::function<void()>& draw);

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

    // Appends a page of the document's size with its own layer and closes the
    // one before it unless held; its index.
    size_t add_page();
    size_t page_count() const { return layers_.size(); }
    // An open page's layer: the last page or a held one.
    Layer& layer(size_t page) { return *layers_.at(page); }
    // Keeps the page open to drawing until save().
    void hold_page(size_t page);
    // The compressed pages go to a file in `folder` that has no name (it is
    // gone with the document, whatever happens) rather than to memory.
    Status<> spill_pages_to(const std::filesystem::path& folder);

    // Embeds a TrueType face (glyf outlines, a Unicode cmap) from the bytes of
    // its file; nothing when the bytes are not such a face.
    std::optional<FontId> add_truetype_font(std::string bytes);
    std::optional<FontId> add_standard_font(StandardFont font);
    // Whether the font shows the character by a glyph of its own (for a
    // standard font: whether WinAnsi holds it).
    bool has_glyph(FontId font, char32_t c) const;

    // The whole file. Closes every page: nothing more is drawn after it.
    Result<std::string> save();
    // The same, handed to `sink` in pieces of about a megabyte, in order.
    using Sink = std::function<Status<>(std::string_view)>;
    Status<> save(const Sink& sink);

private:
    friend class Layer;
    struct Font;
    class Packer;  // closed pages compressed on helper threads, and kept
    class Writer;  // save()'s objects, their numbers and the file's layout
    void encode_segment(const TextSegment& segment, std::string& out);
    void close_page(size_t page);

    std::string title_;
    float width_, height_;
    std::string layer_name_;
    std::vector<std::unique_ptr<Layer>> layers_;  // a closed page's is empty
    enum class PageState : uint8_t { open, held, closed };
    std::vector<PageState> pages_;
    std::vector<std::unique_ptr<Font>> fonts_;
    bool drawing_in_front_ = false;
    void* ft_library_ = nullptr;
    std::unique_ptr<Packer> packer_;  // first to go, before the fonts it never touches
};

// The WinAnsi byte of a character, or 0 when the encoding lacks it.
unsigned char winansi_byte(char32_t c);

}  // namespace ormalux::services::pdf
