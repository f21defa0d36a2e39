#include "services/document_readers/paragraph_stream.h"

#include <cstring>

#include "services/document_readers/xml.h"
#include "util/sys.h"

namespace ormalux::services::document_readers {

namespace {

bool is(const char* local, const char* name) { return std::strcmp(local, name) == 0; }

bool all_xml_space(const char* s, int len) {
    for (int i = 0; i < len; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return false;
    return true;
}

}  // namespace

ParagraphStream::ParagraphStream(size_t part_bytes) : parser_(XML_ParserCreate("UTF-8")) {
    out_.reserve(part_bytes);
    sys::advise_huge_pages(out_.data(), out_.capacity());
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_characters);
    XML_SetCdataSectionHandler(parser_, on_cdata_start, on_cdata_end);
    XML_SetCommentHandler(parser_, on_markup);
    XML_SetProcessingInstructionHandler(parser_, on_instruction);
    XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
}

ParagraphStream::~ParagraphStream() { XML_ParserFree(parser_); }

bool ParagraphStream::feed(std::string_view piece) {
    if (failed_) return false;
    if (XML_Parse(parser_, piece.data(), static_cast<int>(piece.size()), XML_FALSE) != XML_STATUS_OK) failed_ = true;
    return !failed_;
}

std::optional<std::string> ParagraphStream::finish() {
    if (failed_ || XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_OK) return std::nullopt;
    return std::move(out_);
}

// The tree parser keeps a run of white space between two pieces of markup
// only where it is an element's only content: it ends at the element's end
// tag and nothing came before it. Its test is on the source, so a character
// reference to a space is text, not white space.
void ParagraphStream::end_text(bool by_end_tag) {
    if (!in_text_) return;
    in_text_ = false;
    Frame& f = frames_.back();
    if (!blank_ || (by_end_tag && !f.has_child)) {
        f.taken = f.has_child = true;
    } else {
        paragraph().resize(text_start_);
    }
}

void ParagraphStream::finish_paragraph() {
    std::string& text = paragraph();
    if (!text.empty()) {
        if (!out_.empty()) out_.push_back('\n');
        out_ += text;
    }
    --depth_;
}

void ParagraphStream::on_start(void* self, const XML_Char* name, const XML_Char**) {
    auto& s = *static_cast<ParagraphStream*>(self);
    s.end_text(false);
    if (!s.frames_.empty()) {
        Frame& parent = s.frames_.back();
        parent.has_child = true;
        if (parent.kind == Kind::Text || parent.kind == Kind::Skipped) {
            s.frames_.push_back({Kind::Skipped});
            return;
        }
    }
    const char* local = local_part(name);
    Kind kind = Kind::Other;
    // The fallback of alternate content repeats its choice; paragraph and run
    // properties hold tab stops, not tabs.
    if (is(local, "Fallback") || is(local, "pPr") || is(local, "rPr")) {
        kind = Kind::Skipped;
    } else if (is(local, "p")) {
        if (s.depth_ == s.open_.size()) s.open_.emplace_back();
        s.open_[s.depth_++].clear();
        kind = Kind::Paragraph;
    } else if (s.depth_ > 0 && is(local, "t")) {
        kind = Kind::Text;
    } else if (s.depth_ > 0 && is(local, "tab")) {
        s.paragraph() += '\t';
    } else if (s.depth_ > 0 && (is(local, "br") || is(local, "cr"))) {
        s.paragraph() += '\n';
    }
    s.frames_.push_back({kind});
}

void ParagraphStream::on_end(void* self, const XML_Char*) {
    auto& s = *static_cast<ParagraphStream*>(self);
    s.end_text(true);
    Kind kind = s.frames_.back().kind;
    s.frames_.pop_back();
    if (kind == Kind::Paragraph) s.finish_paragraph();
}

void ParagraphStream::on_characters(void* self, const XML_Char* text, int len) {
    auto& s = *static_cast<ParagraphStream*>(self);
    if (s.frames_.empty() || s.frames_.back().kind != Kind::Text || s.frames_.back().taken) return;
    std::string& paragraph = s.paragraph();
    if (!s.in_cdata_ && !s.in_text_) {
        s.in_text_ = true;
        s.blank_ = true;
        s.text_start_ = paragraph.size();
    }
    paragraph.append(text, static_cast<size_t>(len));
    if (s.in_text_ && s.blank_) {
        // Expat hands over a reference on its own, decoded, and a line end
        // ("\r\n" too) as one "\n"; any other text as it stands.
        const int source = XML_GetCurrentByteCount(s.parser_);
        const bool from_reference = source != len && !(len == 1 && text[0] == '\n' && source == 2);
        s.blank_ = !from_reference && all_xml_space(text, len);
    }
}

void ParagraphStream::on_cdata_start(void* self) {
    auto& s = *static_cast<ParagraphStream*>(self);
    s.end_text(false);
    s.in_cdata_ = !s.frames_.empty() && s.frames_.back().kind == Kind::Text && !s.frames_.back().taken;
}

// A CDATA section is kept whatever it holds, empty too.
void ParagraphStream::on_cdata_end(void* self) {
    auto& s = *static_cast<ParagraphStream*>(self);
    if (!s.in_cdata_) return;
    s.in_cdata_ = false;
    s.frames_.back().taken = s.frames_.back().has_child = true;
}

void ParagraphStream::on_markup(void* self, const XML_Char*) { static_cast<ParagraphStream*>(self)->end_text(false); }

void ParagraphStream::on_instruction(void* self, const XML_Char*, const XML_Char*) {
    static_cast<ParagraphStream*>(self)->end_text(false);
}

// A document type declaration is where entity definitions begin: the reader
// stops before the first one is read.
void ParagraphStream::on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& s = *static_cast<ParagraphStream*>(self);
    s.failed_ = true;
    XML_StopParser(s.parser_, XML_FALSE);
}

}  // namespace ormalux::services::document_readers
