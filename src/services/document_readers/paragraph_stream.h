#pragma once
// The paragraph texts of an XML part read as it streams in (expat), for
// parts too large to hold as a tree: a DOCX's main part runs to hundreds of
// megabytes. The text is the one xml_paragraph_text (office.h) gives for the
// same part, byte for byte, whenever this reader accepts the part.
//
// The reader is stricter than the tree parser: it gives up on anything the
// tree parser would word as an error or read leniently (a document type
// declaration, an undeclared entity, invalid UTF-8, characters XML forbids,
// markup that is not well-formed). A caller that gets nothing from finish()
// reads the part with xml_paragraph_text instead, which gives the answer or
// the error text.
//
//   ParagraphStream stream(part_size);
//   archive.read_pieces(index, [&](std::string_view piece) { return stream.feed(piece); });
//   if (auto text = stream.finish()) ...
#include <expat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormalux::services::document_readers {

class ParagraphStream {
public:
    // `part_bytes`: the part's size as far as it is known; the text is never
    // longer than its source, so that much room is set aside for it at once.
    explicit ParagraphStream(size_t part_bytes = 0);
    ~ParagraphStream();
    ParagraphStream(const ParagraphStream&) = delete;
    ParagraphStream& operator=(const ParagraphStream&) = delete;

    // The next bytes of the part; false once the reader has given up (the
    // rest need not be fed).
    bool feed(std::string_view piece);
    // The text once the whole part was fed, or nothing when the reader gave up.
    std::optional<std::string> finish();

private:
    // What an open element means for the text, mirroring the tree walk.
    enum class Kind : unsigned char {
        Other,
        Paragraph,
        Text,     // a text element of an open paragraph: its first text child is the run's text
        Skipped,  // not descended into: alternate content's fallback, properties, a text element's inside
    };
    struct Frame {
        Kind kind;
        bool has_child = false;  // an element, text or CDATA child was kept
        bool taken = false;      // (Text) its text child was taken
    };

    static void on_start(void* self, const XML_Char* name, const XML_Char** attributes);
    static void on_end(void* self, const XML_Char* name);
    static void on_characters(void* self, const XML_Char* s, int len);
    static void on_cdata_start(void* self);
    static void on_cdata_end(void* self);
    static void on_markup(void* self, const XML_Char*);  // a comment
    static void on_instruction(void* self, const XML_Char*, const XML_Char*);
    static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int);

    // Ends the text run read so far (markup follows it); `by_end_tag` when
    // the markup is the parent's end tag.
    void end_text(bool by_end_tag);
    std::string& paragraph() { return open_[depth_ - 1]; }
    void finish_paragraph();

    XML_Parser parser_;
    bool failed_ = false;
    std::vector<Frame> frames_;
    // Open paragraphs, innermost at depth_ - 1; the strings are kept for
    // their capacity.
    std::vector<std::string> open_;
    size_t depth_ = 0;
    // The text run being read inside a Text frame: where it began in the
    // paragraph, and whether its source so far is only white space.
    bool in_text_ = false, in_cdata_ = false, blank_ = true;
    size_t text_start_ = 0;
    std::string out_;
};

}  // namespace ormalux::services::document_readers
