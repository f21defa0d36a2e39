#pragma once
// A workbook part read as it streams in (expat), so that a large sheet costs
// its cells, not a tree of its markup. The stream takes only markup that it
// and the tree reader read alike: CDATA, a document type, a parse error (whose
// message the tree gives) and a comment or instruction inside text make it
// give up, and the part is read as a tree instead.
#include <expat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "services/document_readers/archive.h"
#include "util/result.h"

namespace ormalux::services::document_readers {

// `Reader` derives from StreamedPart<Reader> and has the element and text
// handlers on_start, on_end and on_characters, and reads_text(): whether the
// element being read holds text (where a comment would cut it).
template <class Reader>
class StreamedPart {
public:
    enum class Outcome { read, gave_up, refused };

    StreamedPart(const StreamedPart&) = delete;
    StreamedPart& operator=(const StreamedPart&) = delete;

    // The next bytes of the part; false once there is no point in more.
    bool feed(std::string_view piece) {
        if (outcome_ == Outcome::read &&
            XML_Parse(parser_, piece.data(), static_cast<int>(piece.size()), XML_FALSE) != XML_STATUS_OK)
            stop(Outcome::gave_up);
        return outcome_ == Outcome::read;
    }
    Outcome finish() {
        if (outcome_ == Outcome::read && XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_OK)
            outcome_ = Outcome::gave_up;
        return outcome_;
    }
    const std::string& refusal() const { return refusal_; }

protected:
    StreamedPart() : parser_(XML_ParserCreate("UTF-8")) {
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, Reader::on_start, Reader::on_end);
        XML_SetCharacterDataHandler(parser_, Reader::on_characters);
        XML_SetStartCdataSectionHandler(parser_, give_up);
        XML_SetCommentHandler(parser_, on_comment);
        XML_SetProcessingInstructionHandler(parser_, on_instruction);
        XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
    }
    ~StreamedPart() { XML_ParserFree(parser_); }

    static Reader& of(void* self) { return static_cast<Reader&>(*static_cast<StreamedPart*>(self)); }
    static const char* attribute(const XML_Char** attributes, const char* name) {
        for (size_t i = 0; attributes[i]; i += 2)
            if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
        return nullptr;
    }

    void stop(Outcome o) {
        if (outcome_ != Outcome::read) return;
        outcome_ = o;
        XML_StopParser(parser_, XML_FALSE);
    }
    void refuse(std::string why) {
        if (outcome_ != Outcome::read) return;
        refusal_ = std::move(why);
        stop(Outcome::refused);
    }

private:
    static void give_up(void* self) { of(self).stop(Outcome::gave_up); }
    static void on_comment(void* self, const XML_Char*) {
        if (of(self).reads_text()) give_up(self);
    }
    static void on_instruction(void* self, const XML_Char*, const XML_Char*) { on_comment(self, nullptr); }
    static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) { give_up(self); }

    XML_Parser parser_;
    Outcome outcome_ = Outcome::read;
    std::string refusal_;
};

// Streams part `index` of `archive` through `stream`: true when it read the
// whole part, false when it gave up (the caller reads the part as a tree);
// an error when the archive or the stream refused.
template <class Reader>
Result<bool> stream_part(ZipArchive& archive, uint64_t index, StreamedPart<Reader>& stream) {
    auto fed = archive.read_pieces(index, [&](std::string_view piece) { return stream.feed(piece); });
    if (archive.refusal()) return err(*archive.refusal());
    const auto outcome = stream.finish();
    if (outcome == StreamedPart<Reader>::Outcome::refused) return err(stream.refusal());
    return fed && outcome == StreamedPart<Reader>::Outcome::read;
}

}  // namespace ormalux::services::document_readers
