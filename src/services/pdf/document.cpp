/*
 * Builds a PDF page by page and writes it out as a stream of bytes. A Layer gathers a page's
 * drawing operators as text; opening the next page closes the one before and hands its text to the
 * Packer, whose helper threads compress it into memory or a spill file. Fonts note their shown
 * glyphs as text is encoded, so font objects are made only after the drawing. save closes the
 * remaining pages, waits for the packer, then lets a Writer number the objects and send them out
 * in order, fetching each compressed page from the packer.
 */
#include "services/pdf/document.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "util/sys.h"
#include "util/unique_fd.h"

namespace ormalux::services::pdf {

namespace fs = std::filesystem;
using Sink = Document::Sink;

namespace {

// Numbers as the shortest fixed text with at most four decimals ("12.5", "0").
void append_number(std::string& out, double v) {
    // PDF has no form for infinities or NaN, so they are written as 0.
    if (!std::isfinite(v)) v = 0;
    // The largest float takes 45 characters here: a sign, 39 digits, the point and four decimals.
    char buf[48];
    // The same text as printf's "%.4f", without its locale and its slow path.
    int n = static_cast<int>(std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4).ptr - buf);
    while (n > 0 && buf[n - 1] == '0') --n;
    // The zeros are cut only as far as the point, so "12.5000" becomes "12.5" and "100.0000"
    // becomes "100." and then "100", with its own zeros intact.
    if (n > 0 && buf[n - 1] == '.') --n;
    // A tiny negative value such as -0.00001 rounds to "-0.0000", which is cut to "-0" by now.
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
    // Writes the four nibbles from the highest down, so 0x41 gives "0041". Bits above the
    // sixteenth are lost; callers split or refuse larger values first.
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(v >> shift) & 15];
}

// A PDF name: regular characters as they are, the rest as #xx.
std::string pdf_name(std::string_view raw) {
    std::string out = "/";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : raw) {
        // White space, delimiters and "#" would end or change the name: "My Font" becomes
        // "/My#20Font".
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
    // An empty name would leave a bare slash, so a fixed word is used.
    if (out.size() == 1) out += "Font";
    return out;
}

// A text string: plain ASCII as a literal, anything else as UTF-16BE with
// its byte-order mark.
std::string pdf_text_string(std::string_view utf8) {
    // Control characters also fail this test. So do bytes from 0x80 up, whether char is signed
    // (they are negative) or not (they are above 0x7f).
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (ascii) {
        std::string out = "(";
        for (char c : utf8) {
            // An unescaped parenthesis or backslash would change where the literal ends or what it
            // says.
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        return out + ")";
    }
    std::string out = "<FEFF";
    size_t i = 0;
    while (i < utf8.size()) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // The default for a stray continuation byte or a lead byte too near the end: U+FFFD is
        // written and one byte is passed over, so the loop always moves on.
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < utf8.size()) {
            // The lead byte gives the upper bits and each following byte six more: C3 A9 gives (3
            // << 6) | 0x29, which is U+00E9.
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
            // UTF-16 needs a surrogate pair here. U+1F600 leaves 0xF600, whose upper ten bits give
            // D83D and whose lower ten give DE00.
            cp -= 0x10000;
            append_hex4(out, 0xD800 + (cp >> 10));
            append_hex4(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_hex4(out, cp);
        }
    }
    return out + ">";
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

// zlib's compress2 at level 6, with one deflater's state made once and reset
// for each stream rather than allocated anew: the same bytes.
class Deflater {
public:
    Deflater() { ready_ = deflateInit(&z_, 6) == Z_OK; }
    ~Deflater() {
        // Only a state that was set up may be released.
        if (ready_) deflateEnd(&z_);
    }
    // A copy would share zlib's inner state and release it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Packs the whole input in one call. The reset at the start also clears what a failed earlier
    // call left behind.
    Result<std::string> pack(std::string_view in) {
        if (!ready_ || deflateReset(&z_) != Z_OK) return err("compression failed: set-up");
        // deflateBound gives the largest size the output can take, so a single deflate call with
        // Z_FINISH is enough.
        std::string out(deflateBound(&z_, static_cast<uLong>(in.size())), '\0');
        // zlib takes a non-const pointer in this field but only reads from it.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        int rc = deflate(&z_, Z_FINISH);
        // Z_OK from a finishing call means that the output space ran out, so it is reported as a
        // buffer error and not as success.
        if (rc != Z_STREAM_END) return err(std::string("compression failed: ") + zError(rc == Z_OK ? Z_BUF_ERROR : rc));
        // avail_out is the part left unused, so this keeps just the bytes written.
        out.resize(out.size() - z_.avail_out);
        return out;
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

// The character's code in WinAnsiEncoding, or 0 when it has none; callers take 0 as "cannot be
// shown".
unsigned char winansi_byte(char32_t c) {
    // In these two ranges the code equals the Unicode value. Between them lie codes given to other
    // characters, such as 0x80 for U+20AC, which the table below covers.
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

// A standard font needs only its name in the file. An embedded one keeps its whole font file in
// bytes, because FreeType reads from that memory for as long as face is open.
struct Document::Font {
    bool standard = true;
    bool shown = false;  // used by a run; fonts never shown are left out of the file
    StandardFont which = StandardFont::Helvetica;
    // Embedded faces only:
    std::string bytes;
    FT_Face face = nullptr;
    std::string ps_name;
    double scale = 1;                         // font units to 1/1000 of the text size
    // Sorted by glyph id, which puts the widths and the ToUnicode entries in that order too.
    std::map<uint32_t, char32_t> used;        // glyph id -> first character shown by it
    std::map<uint32_t, char32_t> front_used;  // the same, of a drawing in front
    // Glyph ids looked up, by character: the Basic Multilingual Plane in a
    // table (kUnknown until looked up), the rest in a map.
    static constexpr uint32_t kUnknown = UINT32_MAX;
    std::vector<uint32_t> bmp_glyphs;
    std::map<char32_t, uint32_t> other_glyphs;

    // Looks a character up once and keeps the answer, misses included: a missing glyph is 0, which
    // differs from kUnknown, so it is not searched for again.
    uint32_t glyph(char32_t c) {
        if (c < 0x10000) {
            // Made at the first lookup only, since the table takes 256 KiB for a font.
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

// Closed pages are compressed on helper threads, a new one started while
// pages wait, up to one for each core the process may use beside the one
// that draws (and at most this many); the drawing waits while this many
// pages do, so what is held stays a few pages whatever the document's length.
constexpr size_t kMaxHelpers = 8;
constexpr size_t kMaxWaiting = 32;

// The drawing thread adds pages and the helpers take them; the queue, counters and results are
// guarded by mu_. work_ wakes helpers, room_ wakes a drawing thread held up by a full queue, and
// done_ wakes wait().
class Document::Packer {
public:
    // One usable core gives 0, raised to 1 so that there is always a helper; sixteen give 15, held
    // to 8.
    Packer() : max_helpers_(std::clamp<size_t>(sys::usable_cores() - 1, 1, kMaxHelpers)) {}
    ~Packer() {
        {
            // Set under the lock, so a helper that has just tested the flag cannot fall asleep and
            // miss the wake-up. Helpers still work through queued pages before they leave.
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        work_.notify_all();
        helpers_.clear();  // joins
    }

    // Must come before the first page is added: keep() and emit() choose between memory and file
    // by whether spill_ is set, and helpers read it without the lock.
    Status<> spill_to(const fs::path& folder) {
        auto fd = sys::open(folder, O_TMPFILE | O_RDWR, 0600);
        if (!fd) {
            // A file system without unnamed files: a named one, gone at once.
            static thread_local std::mt19937_64 rng{std::random_device{}()};
            // O_EXCL refuses a name already taken. The open descriptor keeps the unlinked file
            // usable, and its space is freed when the descriptor closes.
            fs::path named = folder / (".ormalux-pages-" + std::to_string(rng()));
            fd = sys::open(named, O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd) ::unlink(named.c_str());
        }
        ORMA_TRY_WITH(fd, "spill file in " + folder.string() + ": ");
        spill_ = std::move(*fd);
        return ok_status();
    }

    // Blocks the drawing while the queue is full. A page number may be added once only, as its
    // result has a single slot.
    void add(size_t page, std::string drawing) {
        std::unique_lock lock(mu_);
        room_.wait(lock, [&] { return queue_.size() < kMaxWaiting; });
        queue_.emplace_back(page, std::move(drawing));
        // A helper is started only when more pages wait than helpers stand idle: one page and two
        // idle helpers start none.
        if (helpers_.size() < max_helpers_ && queue_.size() > idle_) helpers_.emplace_back([this] { work(); });
        work_.notify_one();
    }

    // Every page added compressed and kept; the first failure.
    Status<> wait() {
        std::unique_lock lock(mu_);
        // An empty queue is not enough, since a page taken from it may still be in compression;
        // busy_ counts those.
        done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
        if (failure_) return err(*failure_);
        return ok_status();
    }

    // The page's compressed stream, in pieces.
    Status<> emit(size_t page, const Sink& out) const {
        // Reads the results without the lock, so it may be called only after wait(), when no
        // helper changes them any more.
        if (!spill_) return out(packed_.at(page));
        auto [at, size] = spilled_.at(page);
        std::string piece;
        for (uint64_t done = 0; done < size;) {
            // Reads at most 1 MiB at a time, so a large page is never held whole; a stream of 2.5
            // MiB takes at least three reads.
            ORMA_ASSIGN_OR_RETURN(
                piece, sys::pread_range(spill_.get(), static_cast<off_t>(at + done),
                                        static_cast<off_t>(at + std::min<uint64_t>(size, done + (1 << 20)))));
            // An empty read would leave done unchanged and the loop without an end.
            if (piece.empty()) return err("spill file: ended early");
            done += piece.size();
            ORMA_TRY(out(piece));
        }
        return ok_status();
    }
    uint64_t packed_size(size_t page) const { return spill_ ? spilled_.at(page).second : packed_.at(page).size(); }

private:
    void work() {
        // Each helper has its own deflater, because a zlib state can serve only one thread at a
        // time.
        Deflater deflater;
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            // Woken with nothing queued means that the packer is stopping.
            if (queue_.empty()) return;
            auto [page, drawing] = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the removal from the queue, so wait() cannot see a
            // moment in which the page is in neither place.
            ++busy_;
            room_.notify_one();
            lock.unlock();
            // The marked content ties the whole page to its optional-content group, found under
            // /L0 in the page's resources; q and Q keep graphics state changes inside it.
            Result<std::string> packed = deflater.pack("/OC /L0 BDC\nq\n" + drawing + "Q\nEMC\n");
            // The plain text is freed before the result is stored, which may take a while with a
            // spill file.
            drawing = std::string();
            Status<> kept = packed ? keep(page, *packed) : Status<>(err(packed.error()));
            lock.lock();
            // Only the first failure is kept. Later pages are still worked through, so the queue
            // empties and wait() returns.
            if (!kept && !failure_) failure_ = kept.error();
            --busy_;
            if (queue_.empty() && busy_ == 0) done_.notify_all();
        }
    }

    // Called without the lock; takes it for the bookkeeping only.
    Status<> keep(size_t page, std::string& packed) {
        if (!spill_) {
            std::lock_guard lock(mu_);
            // Helpers finish in any order: if page 5 is first, six slots are made and the lower
            // ones are filled later.
            if (packed_.size() <= page) packed_.resize(page + 1);
            packed_[page] = std::move(packed);
            return ok_status();
        }
        uint64_t at;
        {
            std::lock_guard lock(mu_);
            // The range is reserved under the lock and written without it. A first page of 1000
            // bytes gets offset 0 and the next gets 1000, so helpers can write at the same time
            // without overlap.
            at = spill_end_;
            spill_end_ += packed.size();
            if (spilled_.size() <= page) spilled_.resize(page + 1);
            spilled_[page] = {at, packed.size()};
        }
        // pwrite may take fewer bytes than offered, so the rest is offered again from where it
        // stopped.
        for (size_t done = 0; done < packed.size();) {
            ssize_t n = sys::retry([&] {
                return ::pwrite(spill_.get(), packed.data() + done, packed.size() - done,
                                static_cast<off_t>(at + done));
            });
            if (n < 0) return err("spill file: " + sys::errno_text(errno));
            done += static_cast<size_t>(n);
        }
        return ok_status();
    }

    const size_t max_helpers_;
    std::mutex mu_;
    std::condition_variable work_, room_, done_;
    std::deque<std::pair<size_t, std::string>> queue_;
    size_t busy_ = 0, idle_ = 0;
    bool stopping_ = false;
    std::optional<std::string> failure_;
    std::vector<std::string> packed_;                     // in memory, by page
    UniqueFd spill_;                                      // or in this file:
    std::vector<std::pair<uint64_t, uint64_t>> spilled_;  // offset and size, by page
    uint64_t spill_end_ = 0;
    std::vector<std::jthread> helpers_;  // last: they go first
};

Document::Document(std::string title, float width_pt, float height_pt, std::string layer_name)
    : title_(std::move(title)),
      width_(width_pt),
      height_(height_pt),
      layer_name_(std::move(layer_name)),
      packer_(std::make_unique<Packer>()) {
    // A new document already has page 0 open, so there is always a page to draw on.
    add_page();
}

Document::~Document() {
    // The helpers are joined first. Faces are then closed while their font bytes still exist, and
    // the library goes after the faces made from it.
    packer_.reset();
    for (auto& f : fonts_)
        if (f->face) FT_Done_Face(f->face);
    if (ft_library_) FT_Done_FreeType(static_cast<FT_Library>(ft_library_));
}

size_t Document::add_page() {
    // Only the last page is closed here, and only if still open; a held page stays open for
    // drawing until save.
    if (!layers_.empty() && pages_.back() == PageState::open) close_page(layers_.size() - 1);
    layers_.push_back(std::unique_ptr<Layer>(new Layer(this)));
    pages_.push_back(PageState::open);
    return layers_.size() - 1;
}

void Document::hold_page(size_t page) {
    // A closed page stays closed, because its drawing has already gone to the packer.
    if (pages_.at(page) == PageState::open) pages_[page] = PageState::held;
}

// Call before a second page is added, since that may close the first page and so start the packer.
Status<> Document::spill_pages_to(const fs::path& folder) { return packer_->spill_to(folder); }

// May block while the packer's queue is full. Anything drawn on the page afterwards does not reach
// the file, as a closed page is not handed over again.
void Document::close_page(size_t page) {
    Layer& layer = *layers_[page];
    packer_->add(page, std::move(layer.content_));
    layer.content_ = std::string();
    pages_[page] = PageState::closed;
}

std::optional<FontId> Document::add_standard_font(StandardFont which) {
    auto f = std::make_unique<Font>();
    f->which = which;
    fonts_.push_back(std::move(f));
    // The index is also the font's name in the content, /F<index>, so fonts keep their place in
    // the list for good.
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
    // The bytes must be in their final place before the face is opened, as FreeType keeps a
    // pointer to them. The Font is held by pointer, so growth of fonts_ does not move them.
    f->bytes = std::move(bytes);
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(static_cast<FT_Library>(ft_library_), reinterpret_cast<const FT_Byte*>(f->bytes.data()),
                           static_cast<FT_Long>(f->bytes.size()), 0, &face) != 0) {
        return std::nullopt;
    }
    f->face = face;  // released with the font from here on
    FT_ULong glyf_len = 0;
    // Asks for the length of the glyf table only, without loading it. A face without TrueType
    // outlines is refused, because the file is embedded as /FontFile2 and its glyph ids are used
    // as codes.
    bool truetype = FT_IS_SFNT(face) && FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyf_len) == 0 &&
                    glyf_len > 0 && face->units_per_EM > 0;
    if (!truetype || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        // Font does not close its face itself and ~Document closes only those in fonts_, so a
        // refused face is closed by hand.
        FT_Done_Face(face);
        return std::nullopt;
    }
    const char* ps = FT_Get_Postscript_Name(face);
    f->ps_name = ps ? ps : "EmbeddedFont";
    // With 2048 units to the em this is about 0.488, so an advance of 1024 units becomes 500.
    f->scale = 1000.0 / face->units_per_EM;
    fonts_.push_back(std::move(f));
    return FontId{static_cast<uint32_t>(fonts_.size() - 1)};
}

// An unknown font has no glyphs. Asking may fill the font's lookup cache, even though the method
// is const.
bool Document::has_glyph(FontId id, char32_t c) const {
    if (id.index >= fonts_.size()) return false;
    Font& f = *fonts_[id.index];
    if (f.standard) return winansi_byte(c) != 0;
    return f.glyph(c) != 0;
}

// Appends the segment as a hexadecimal string: one byte per character for a standard font, a
// two-byte glyph id for an embedded one. Byte 0x41 gives <41> and glyph 36 gives <0024>.
// Characters the font cannot show are left out without a sign, so a caller who wants a substitute
// asks has_glyph first.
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
            // Glyph 0 stands for "missing", and an id above 0xFFFF does not fit the two-byte code.
            // try_emplace below keeps the first character when several share a glyph.
            if (g == 0 || g > 0xFFFF) continue;
            (drawing_in_front_ ? f.front_used : f.used).try_emplace(g, c);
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
    // A single point makes no line, so nothing is written, not even an empty path.
    if (points.size() < 2) return;
    for (size_t i = 0; i < points.size(); ++i) {
        append_number(content_, points[i].first);
        content_ += ' ';
        append_number(content_, points[i].second);
        content_ += i == 0 ? " m\n" : " l\n";
    }
    content_ += "S\n";
}

// Td places the start once. Each later segment continues where the one before ended, so fonts and
// sizes can change within a line without measuring it.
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

// Puts what draw writes ahead of the page's present content in the stream, so it is painted first
// and the older content lies over it. Graphics state that draw sets, such as a colour, carries on
// into the older content. draw must not close this page, since the older content is set aside
// until it returns.
void Layer::in_front(const std::function<void()>& draw) {
    std::string behind = std::move(content_);
    content_ = std::string();
    doc_->drawing_in_front_ = true;
    draw();
    doc_->drawing_in_front_ = false;
    content_ += behind;
    for (auto& f : doc_->fonts_) {
        // The new drawing now stands first in the stream, so its character replaces the older one
        // for a shared glyph. This keeps the rule that used holds the first character shown.
        for (const auto& [glyph, ch] : f->front_used) f->used[glyph] = ch;
        f->front_used.clear();
    }
}

namespace {

// The widths array of the glyphs a face has shown, in 1/1000 of the text size.
std::string glyph_widths(FT_Face face, double scale, const std::map<uint32_t, char32_t>& used) {
    std::string widths = "[";
    for (const auto& [glyph, ch] : used) {
        FT_Fixed adv = 0;
        // FT_LOAD_NO_SCALE gives the advance in font units, which scale turns into thousandths; a
        // failed lookup leaves the width at 0.
        FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &adv);
        // One entry per glyph: id 36 with a width of 500 gives "36 [500] ".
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
        // Blocks are closed as they fill: 250 glyphs make two of 100 here and one of 50 after the
        // loop.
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
// content and page object. The objects before the pages are made in memory
// (they are small); each page's compressed stream comes from the packer as
// it is written.
class Document::Writer {
public:
    // The first four places are reserved, so fonts added later are numbered from 5 while objects 1
    // to 4 are filled in afterwards.
    Writer(const Document& doc, const Sink& sink) : doc_(doc), sink_(sink), head_(4) {}

    Status<> file() {
        // Comes before page_tree(), because it appends the font objects and the page numbers start
        // after the last of them.
        ORMA_ASSIGN_OR_RETURN(head_[3], font_dictionary());
        head_[2] = "<< /Title " + pdf_text_string(doc_.title_) + " /Producer (Ormalux) >>";
        page_tree();
        ORMA_TRY(put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"));
        for (const std::string& body : head_) ORMA_TRY(object(body, {}));
        for (size_t page = 0; page < doc_.layers_.size(); ++page) ORMA_TRY(page_objects(page));
        ORMA_TRY(cross_references());
        return flush();
    }

private:
    static constexpr size_t kPiece = 1 << 20;

    Status<> put(std::string_view bytes) {
        // Counts bytes when they are accepted, not when they are flushed, so written_ is always
        // the file offset of the next byte.
        written_ += bytes.size();
        buffer_ += bytes;
        return buffer_.size() >= kPiece ? flush() : ok_status();
    }
    Status<> flush() {
        if (buffer_.empty()) return ok_status();
        ORMA_TRY(sink_(buffer_));
        buffer_.clear();
        return ok_status();
    }
    // "<n> 0 obj", the body, then the compressed stream of `page` when given.
    Status<> object(std::string_view body, std::optional<size_t> page) {
        // Taken before the object's first byte. The object's number is the count of offsets so
        // far, so objects must be written in exactly the order they were numbered.
        offsets_.push_back(written_);
        ORMA_TRY(put(std::to_string(offsets_.size()) + " 0 obj\n"));
        ORMA_TRY(put(body));
        if (page) {
            // The page's stream goes straight to the sink, so the buffered bytes must leave first
            // or the order would be lost. It also bypasses put(), which is why the callback below
            // adds to written_ itself.
            ORMA_TRY(flush());
            ORMA_TRY(doc_.packer_->emit(*page, [&](std::string_view piece) {
                written_ += piece.size();
                return sink_(piece);
            }));
            ORMA_TRY(put("\nendstream"));
        }
        return put("\nendobj\n");
    }
    // Appends an object made in memory; its number (1-based).
    size_t add(std::string body) {
        head_.push_back(std::move(body));
        return head_.size();
    }
    Result<size_t> add_stream(const std::string& dict_extra, std::string_view data) {
        ORMA_ASSIGN_OR_RETURN(auto packed, deflater_.pack(data));
        return add(stream_head(dict_extra, packed.size()) + packed + "\nendstream");
    }
    static std::string stream_head(const std::string& dict_extra, size_t packed_size) {
        return "<< /Length " + std::to_string(packed_size) + " /Filter /FlateDecode" + dict_extra + " >>\nstream\n";
    }
    // A page's three objects numbered from the first page's.
    size_t ocg_number(size_t page) const { return head_.size() + 1 + 3 * page; }

    Result<std::string> font_dictionary();
    Result<size_t> embedded_font(const Font& f);
    void page_tree();
    Status<> page_objects(size_t page);
    Status<> cross_references();

    const Document& doc_;
    const Sink& sink_;
    Deflater deflater_;
    std::vector<std::string> head_;  // the objects before the pages
    std::string media_;
    std::vector<uint64_t> offsets_;
    uint64_t written_ = 0;
    std::string buffer_;
};

// The fonts that a run has shown, each under /F<index>.
Result<std::string> Document::Writer::font_dictionary() {
    std::string dict = "<<";
    for (size_t i = 0; i < doc_.fonts_.size(); ++i) {
        const Font& f = *doc_.fonts_[i];
        // A skipped font leaves a gap in the /F names but does not shift them, so the names
        // already in the content still fit.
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
    // /Length1 is the font file's size before compression, while /Length in the stream head is the
    // packed size.
    ORMA_ASSIGN_OR_RETURN(size_t file_obj, add_stream(" /Length1 " + std::to_string(f.bytes.size()), f.bytes));
    FT_Face face = f.face;
    double ascent = face->ascender * f.scale, descent = face->descender * f.scale;
    double cap = ascent;
    // The capital height exists from version 2 of the OS/2 table on; without it the ascent stands
    // in.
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
    // With Identity-H above it and an identity map here, the two-byte codes written by
    // encode_segment are the glyph ids themselves.
    size_t cid_obj = add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
                         " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                         " /FontDescriptor " +
                         std::to_string(descriptor_obj) + " 0 R /DW 1000 /W " + widths + " /CIDToGIDMap /Identity >>");
    return add("<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H /DescendantFonts [" +
               std::to_string(cid_obj) + " 0 R] /ToUnicode " + std::to_string(cmap_obj) + " 0 R >>");
}

// The catalog that lists every page's optional-content group, and the page
// tree.
void Document::Writer::page_tree() {
    // Kept for page_objects(), which writes the same size for each page.
    media_ = "[0 0 " + number(doc_.width_) + " " + number(doc_.height_) + "]";
    std::string kids, ocgs;
    for (size_t page = 0; page < doc_.layers_.size(); ++page) {
        // Each page takes three numbers after the head. With nine head objects, page 0 has 10
        // (group), 11 (content) and 12 (page), and page 1 begins at 13.
        kids += std::to_string(ocg_number(page) + 2) + " 0 R ";
        ocgs += std::to_string(ocg_number(page)) + " 0 R ";
    }
    head_[0] = "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + ocgs + "] /D << /Order [" + ocgs +
               "] /ON [" + ocgs + "] /RBGroups [] >> >> >>";
    head_[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(doc_.layers_.size()) + " >>";
}

// A page's optional-content group, content and page object.
Status<> Document::Writer::page_objects(size_t page) {
    const size_t ocg = ocg_number(page);
    // These three objects must stay in this order and number, since page_tree() has already
    // written references to them.
    ORMA_TRY(object("<< /Type /OCG /Name " + pdf_text_string(doc_.layer_name_) + " >>", {}));
    // The length is known before the stream is sent, because all pages were compressed before the
    // writer started.
    ORMA_TRY(object(stream_head("", doc_.packer_->packed_size(page)), page));
    return object("<< /Type /Page /Parent 2 0 R /MediaBox " + media_ + " /Resources << /Font 4 0 R" +
                      " /Properties << /L0 " + std::to_string(ocg) + " 0 R >> >> /Contents " + std::to_string(ocg + 1) +
                      " 0 R >>",
                  {});
}

// The cross-reference table and the trailer.
Status<> Document::Writer::cross_references() {
    // Noted before the table is written, as startxref must point at its first byte.
    const uint64_t xref = written_;
    // One more than the objects written: entry 0 is the head of the free list.
    ORMA_TRY(put("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n"));
    for (uint64_t off : offsets_) {
        char buf[24];
        // Each entry must take exactly 20 bytes, which the padded offset and the space before the
        // line feed ensure; readers find entries by position.
        std::snprintf(buf, sizeof buf, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
        ORMA_TRY(put(buf));
    }
    return put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n");
}

Status<> Document::save(const Sink& sink) {
    // Closes the held pages as well as the last open one, so nothing can be drawn after this.
    for (size_t page = 0; page < layers_.size(); ++page)
        if (pages_[page] != PageState::closed) close_page(page);
    // A page that failed to compress or spill ends the save here, before the sink has received a
    // byte.
    ORMA_TRY(packer_->wait());
    return Writer(*this, sink).file();
}

// Gathers the same bytes in memory, so the whole file is held at once; the sink form avoids that.
Result<std::string> Document::save() {
    std::string out;
    ORMA_TRY(save([&](std::string_view piece) {
        out += piece;
        return ok_status();
    }));
    return out;
}

}  // namespace ormalux::services::pdf
