#include "services/pdf/document.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

namespace ormalux::services::pdf {

namespace {

// Numbers as the shortest fixed text with at most four decimals ("12.5", "0").
void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) v = 0;
    char buf[48];
    // The same text as printf's "%.4f", without its locale and its slow path.
    int n = static_cast<int>(std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4).ptr - buf);
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
    if (n == 2 && buf[0] == '-' && buf[1] == '0') {
        out += '0';
        return;
    }
    out.append(buf, static_cast<size_t>(n));
}

// A colour operator's operands, then the operator (" rg\n" fills, " RG\n" strokes).
void append_rgb(std::string& out, float r, float g, float b, std::string_view op) {
    append_number(out, r);
    out += ' ';
    append_number(out, g);
    out += ' ';
    append_number(out, b);
    out += op;
}

std::string number(double v) {
    std::string s;
    append_number(s, v);
    return s;
}

void append_hex4(std::string& out, uint32_t v) {
    static const char* hex = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(v >> shift) & 15];
}

// A PDF name: regular characters as they are, the rest as #xx.
std::string pdf_name(std::string_view raw) {
    std::string out = "/";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : raw) {
        bool regular = c > 0x20 && c < 0x7f &&
                       std::string_view("()<>[]{}/%#").find(static_cast<char>(c)) == std::string_view::npos;
        if (regular) {
            out += static_cast<char>(c);
        } else {
            out += '#';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() == 1) out += "Font";
    return out;
}

// A text string: plain ASCII as a literal, anything else as UTF-16BE with
// its byte-order mark.
std::string pdf_text_string(std::string_view utf8) {
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (ascii) {
        std::string out = "(";
        for (char c : utf8) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        return out + ")";
    }
    std::string out = "<FEFF";
    size_t i = 0;
    while (i < utf8.size()) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < utf8.size()) {
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < utf8.size()) {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < utf8.size()) {
            cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_hex4(out, 0xD800 + (cp >> 10));
            append_hex4(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_hex4(out, cp);
        }
    }
    return out + ">";
}

Result<std::string> deflate_bytes(std::string_view in) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                       static_cast<uLong>(in.size()), 6);
    if (rc != Z_OK) return err(std::string("compression failed: ") + zError(rc));
    out.resize(size);
    return out;
}

const char* standard_name(StandardFont f) {
    switch (f) {
        case StandardFont::Helvetica:
            return "Helvetica";
        case StandardFont::HelveticaBold:
            return "Helvetica-Bold";
        case StandardFont::Courier:
            return "Courier";
    }
    return "Helvetica";
}

}  // namespace

unsigned char winansi_byte(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    struct Pair {
        char32_t cp;
        unsigned char byte;
    };
    static constexpr Pair kHigh[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
        {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
        {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
        {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    };
    for (const Pair& p : kHigh)
        if (p.cp == c) return p.byte;
    return 0;
}

struct Document::Font {
    bool standard = true;
    bool shown = false;  // used by a run; fonts never shown are left out of the file
    StandardFont which = StandardFont::Helvetica;
    // Embedded faces only:
    std::string bytes;
    FT_Face face = nullptr;
    std::string ps_name;
    double scale = 1;                   // font units to 1/1000 of the text size
    std::map<uint32_t, char32_t> used;  // glyph id -> first character shown by it
    // Glyph ids looked up, by character: the Basic Multilingual Plane in a
    // table (kUnknown until looked up), the rest in a map.
    static constexpr uint32_t kUnknown = UINT32_MAX;
    std::vector<uint32_t> bmp_glyphs;
    std::map<char32_t, uint32_t> other_glyphs;

    uint32_t glyph(char32_t c) {
        if (c < 0x10000) {
            if (bmp_glyphs.empty()) bmp_glyphs.assign(0x10000, kUnknown);
            uint32_t& g = bmp_glyphs[c];
            if (g == kUnknown) g = FT_Get_Char_Index(face, c);
            return g;
        }
        auto it = other_glyphs.find(c);
        if (it != other_glyphs.end()) return it->second;
        uint32_t g = FT_Get_Char_Index(face, c);
        other_glyphs.emplace(c, g);
        return g;
    }
};

Document::Document(std::string title, float width_pt, float height_pt, std::string layer_name)
    : title_(std::move(title)), width_(width_pt), height_(height_pt), layer_name_(std::move(layer_name)) {
    add_page();
}

Document::~Document() {
    for (auto& f : fonts_)
        if (f->face) FT_Done_Face(f->face);
    if (ft_library_) FT_Done_FreeType(static_cast<FT_Library>(ft_library_));
}

size_t Document::add_page() {
    layers_.push_back(std::unique_ptr<Layer>(new Layer(this)));
    return layers_.size() - 1;
}

std::optional<FontId> Document::add_standard_font(StandardFont which) {
    auto f = std::make_unique<Font>();
    f->which = which;
    fonts_.push_back(std::move(f));
    return FontId{static_cast<uint32_t>(fonts_.size() - 1)};
}

std::optional<FontId> Document::add_truetype_font(std::string bytes) {
    if (!ft_library_) {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) return std::nullopt;
        ft_library_ = lib;
    }
    auto f = std::make_unique<Font>();
    f->standard = false;
    f->bytes = std::move(bytes);
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(static_cast<FT_Library>(ft_library_), reinterpret_cast<const FT_Byte*>(f->bytes.data()),
                           static_cast<FT_Long>(f->bytes.size()), 0, &face) != 0) {
        return std::nullopt;
    }
    f->face = face;  // released with the font from here on
    FT_ULong glyf_len = 0;
    bool truetype = FT_IS_SFNT(face) && FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyf_len) == 0 &&
                    glyf_len > 0 && face->units_per_EM > 0;
    if (!truetype || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        FT_Done_Face(face);
        return std::nullopt;
    }
    const char* ps = FT_Get_Postscript_Name(face);
    f->ps_name = ps ? ps : "EmbeddedFont";
    f->scale = 1000.0 / face->units_per_EM;
    fonts_.push_back(std::move(f));
    return FontId{static_cast<uint32_t>(fonts_.size() - 1)};
}

bool Document::has_glyph(FontId id, char32_t c) const {
    if (id.index >= fonts_.size()) return false;
    Font& f = *fonts_[id.index];
    if (f.standard) return winansi_byte(c) != 0;
    return f.glyph(c) != 0;
}

void Document::encode_segment(const TextSegment& segment, std::string& out) {
    Font& f = *fonts_.at(segment.font.index);
    f.shown = true;
    out += '<';
    for (char32_t c : segment.text) {
        if (f.standard) {
            unsigned char b = winansi_byte(c);
            if (!b) continue;
            static const char* hex = "0123456789ABCDEF";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            uint32_t g = f.glyph(c);
            if (g == 0 || g > 0xFFFF) continue;
            f.used.try_emplace(g, c);
            append_hex4(out, g);
        }
    }
    out += '>';
}

void Layer::fill_rgb(float r, float g, float b) { append_rgb(content_, r, g, b, " rg\n"); }

void Layer::stroke_rgb(float r, float g, float b) { append_rgb(content_, r, g, b, " RG\n"); }

void Layer::line_width(float points) {
    append_number(content_, points);
    content_ += " w\n";
}

void Layer::stroke_line(const std::vector<std::pair<float, float>>& points) {
    if (points.size() < 2) return;
    for (size_t i = 0; i < points.size(); ++i) {
        append_number(content_, points[i].first);
        content_ += ' ';
        append_number(content_, points[i].second);
        content_ += i == 0 ? " m\n" : " l\n";
    }
    content_ += "S\n";
}

void Layer::text(float x, float y, const std::vector<TextSegment>& segments) {
    content_ += "BT\n";
    append_number(content_, x);
    content_ += ' ';
    append_number(content_, y);
    content_ += " Td\n";
    for (const TextSegment& s : segments) {
        content_ += "/F";
        content_ += std::to_string(s.font.index);
        content_ += ' ';
        append_number(content_, s.size);
        content_ += " Tf\n";
        doc_->encode_segment(s, content_);
        content_ += " Tj\n";
    }
    content_ += "ET\n";
}

namespace {

// The widths array of the glyphs a face has shown, in 1/1000 of the text size.
std::string glyph_widths(FT_Face face, double scale, const std::map<uint32_t, char32_t>& used) {
    std::string widths = "[";
    for (const auto& [glyph, ch] : used) {
        FT_Fixed adv = 0;
        FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &adv);
        widths += std::to_string(glyph) + " [" + number(static_cast<double>(adv) * scale) + "] ";
    }
    return widths + "]";
}

// The ToUnicode map from each shown glyph to its character, in blocks of at
// most 100 entries.
std::string to_unicode_cmap(const std::map<uint32_t, char32_t>& used) {
    std::string entries, body;
    size_t count = 0;
    for (const auto& [glyph, ch] : used) {
        entries += '<';
        append_hex4(entries, glyph);
        entries += "> <";
        if (ch >= 0x10000) {
            char32_t v = ch - 0x10000;
            append_hex4(entries, 0xD800 + (v >> 10));
            append_hex4(entries, 0xDC00 + (v & 0x3FF));
        } else {
            append_hex4(entries, ch);
        }
        entries += ">\n";
        if (++count == 100) {
            body += "100 beginbfchar\n" + entries + "endbfchar\n";
            entries.clear();
            count = 0;
        }
    }
    if (count) body += std::to_string(count) + " beginbfchar\n" + entries + "endbfchar\n";
    return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
           body + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

}  // namespace

// The file's objects, numbered in writing order: 1 catalog, 2 page tree, 3
// info, 4 the shared font dictionary, then fonts, then per page its group,
// content and page object.
class Document::Writer {
public:
    explicit Writer(const Document& doc) : doc_(doc), objects_(4) {}

    Result<std::string> file() {
        ORMA_ASSIGN_OR_RETURN(objects_[3], font_dictionary());
        ORMA_TRY(pages());
        objects_[2] = "<< /Title " + pdf_text_string(doc_.title_) + " /Producer (Ormalux) >>";
        return serialised();
    }

private:
    // Appends an object; its number (1-based).
    size_t add(std::string body) {
        objects_.push_back(std::move(body));
        return objects_.size();
    }
    Result<size_t> add_stream(const std::string& dict_extra, std::string_view data) {
        ORMA_ASSIGN_OR_RETURN(auto packed, deflate_bytes(data));
        return add_packed_stream(dict_extra, packed);
    }
    size_t add_packed_stream(const std::string& dict_extra, std::string_view packed) {
        std::string body =
            "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode" + dict_extra + " >>\nstream\n";
        body += packed;
        body += "\nendstream";
        return add(std::move(body));
    }
    Result<std::string> font_dictionary();
    Result<size_t> embedded_font(const Font& f);
    Status<std::string> pages();
    std::vector<Result<std::string>> packed_contents() const;
    std::string serialised() const;

    const Document& doc_;
    std::vector<std::string> objects_;
};

// The fonts that a run has shown, each under /F<index>.
Result<std::string> Document::Writer::font_dictionary() {
    std::string dict = "<<";
    for (size_t i = 0; i < doc_.fonts_.size(); ++i) {
        const Font& f = *doc_.fonts_[i];
        if (!f.shown) continue;
        size_t font_obj;
        if (f.standard) {
            font_obj = add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + standard_name(f.which) +
                           " /Encoding /WinAnsiEncoding >>");
        } else {
            ORMA_ASSIGN_OR_RETURN(font_obj, embedded_font(f));
        }
        dict += " /F" + std::to_string(i) + " " + std::to_string(font_obj) + " 0 R";
    }
    return dict + " >>";
}

// The face's file, its descriptor, its ToUnicode map, the CID font and the
// Type0 font over it; the number of the last.
Result<size_t> Document::Writer::embedded_font(const Font& f) {
    ORMA_ASSIGN_OR_RETURN(size_t file_obj, add_stream(" /Length1 " + std::to_string(f.bytes.size()), f.bytes));
    FT_Face face = f.face;
    double ascent = face->ascender * f.scale, descent = face->descender * f.scale;
    double cap = ascent;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version >= 2 && os2->sCapHeight > 0) {
        cap = os2->sCapHeight * f.scale;
    }
    std::string name = pdf_name(f.ps_name);
    size_t descriptor_obj =
        add("<< /Type /FontDescriptor /FontName " + name + " /Flags 32 /FontBBox [" +
            number(face->bbox.xMin * f.scale) + " " + number(face->bbox.yMin * f.scale) + " " +
            number(face->bbox.xMax * f.scale) + " " + number(face->bbox.yMax * f.scale) + "] /ItalicAngle 0 /Ascent " +
            number(ascent) + " /Descent " + number(descent) + " /CapHeight " + number(cap) + " /StemV 80 /FontFile2 " +
            std::to_string(file_obj) + " 0 R >>");
    std::string widths = glyph_widths(face, f.scale, f.used);
    ORMA_ASSIGN_OR_RETURN(size_t cmap_obj, add_stream("", to_unicode_cmap(f.used)));
    size_t cid_obj = add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
                         " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                         " /FontDescriptor " +
                         std::to_string(descriptor_obj) + " 0 R /DW 1000 /W " + widths + " /CIDToGIDMap /Identity >>");
    return add("<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H /DescendantFonts [" +
               std::to_string(cid_obj) + " 0 R] /ToUnicode " + std::to_string(cmap_obj) + " 0 R >>");
}

// Per page its optional-content group, content and page object; then the
// catalog that lists the groups and the page tree.
Status<std::string> Document::Writer::pages() {
    std::string media = "[0 0 " + number(doc_.width_) + " " + number(doc_.height_) + "]";
    std::string kids, ocgs;
    std::vector<Result<std::string>> contents = packed_contents();
    for (auto& content : contents) {
        size_t ocg = add("<< /Type /OCG /Name " + pdf_text_string(doc_.layer_name_) + " >>");
        ORMA_TRY(content);
        size_t content_obj = add_packed_stream("", *content);
        size_t page = add("<< /Type /Page /Parent 2 0 R /MediaBox " + media + " /Resources << /Font 4 0 R" +
                          " /Properties << /L0 " + std::to_string(ocg) + " 0 R >> >> /Contents " +
                          std::to_string(content_obj) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
        ocgs += std::to_string(ocg) + " 0 R ";
    }
    objects_[0] = "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + ocgs + "] /D << /Order [" + ocgs +
                  "] /ON [" + ocgs + "] /RBGroups [] >> >> >>";
    objects_[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(doc_.layers_.size()) + " >>";
    return ok_status();
}

// Every page's content stream, compressed. Compressing takes most of a long
// document's time, and the pages are compressed one apart from another, so
// they are shared out over the cores; the bytes do not depend on how.
std::vector<Result<std::string>> Document::Writer::packed_contents() const {
    const auto& layers = doc_.layers_;
    std::vector<Result<std::string>> out(layers.size(), Result<std::string>(std::string()));
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < layers.size();)
            out[i] = deflate_bytes("/OC /L0 BDC\nq\n" + layers[i]->content_ + "Q\nEMC\n");
    };
    constexpr size_t kPagesPerWorker = 16;
    const size_t workers = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8,
                                             (layers.size() + kPagesPerWorker - 1) / kPagesPerWorker});
    {
        std::vector<std::jthread> helpers;
        for (size_t k = 1; k < workers; ++k) helpers.emplace_back(work);
        work();
    }
    return out;
}

// The header, the objects, the cross-reference table and the trailer.
std::string Document::Writer::serialised() const {
    std::string out;
    size_t estimate = 8192;
    for (const auto& o : objects_) estimate += o.size() + 32;
    out.reserve(estimate);
    out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    offsets.reserve(objects_.size());
    for (size_t i = 0; i < objects_.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1);
        out += " 0 obj\n";
        out += objects_[i];
        out += "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
        out += buf;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

Result<std::string> Document::save() const { return Writer(*this).file(); }

}  // namespace ormalux::services::pdf
