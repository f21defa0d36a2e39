/*
 * Parses XML in place with pugixml, refuses any document that declares a document type, and finds
 * attributes by their local name.
 */
#include "services/document_readers/xml.h"

#include <cstring>
#include <new>

namespace ormalux::services::document_readers {

Status<> parse_xml(std::string& text, pugi::xml_document& doc) {
    // parse_doctype keeps the declaration as a node in the tree; without it pugixml would skip it
    // silently and the loop below would find nothing to refuse.
    const unsigned options =
        pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata_single | pugi::parse_doctype | pugi::parse_cdata;
    pugi::xml_parse_result r = doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8);
    // The tree did not fit in the memory the extractor allows itself: the
    // document is refused, never read in part.
    if (r.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!r) return err(std::string("XML parse error at byte ") + std::to_string(r.offset) + ": " + r.description());
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype) return err("the XML declares a document type (DTD), which is refused");
    return ok_status();
}

pugi::xml_attribute attribute_prefixed(const pugi::xml_node& node, const char* name) {
    // The first match in document order wins, whatever its prefix; an empty attribute, which tests
    // false, means none was found.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const char* colon = std::strrchr(a.name(), ':');
        if (colon && std::strcmp(colon + 1, name) == 0) return a;
    }
    return {};
}

}  // namespace ormalux::services::document_readers
