#pragma once
// XML parts of office documents, parsed with pugixml. A document type
// declaration is refused outright: no DTD is read, so no entity beyond the
// five predefined ones and character references is ever expanded (which
// keeps entity-expansion bombs and external entities out).
#include <pugixml.hpp>

#include <cstring>
#include <string>

#include "util/result.h"

namespace ormalux::services::document_readers {

// Parses `text` in place (the document keeps pointers into it, so `text` must
// outlive the document). Whitespace-only text is kept where it is an
// element's only content (a text run holding one space). The error says why.
Status<> parse_xml(std::string& text, pugi::xml_document& doc);

// `name` without its namespace prefix ("w:t" gives "t"), as the streaming
// readers meet names.
inline const char* local_part(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// The name of `node` without its namespace prefix.
inline const char* local_name(const pugi::xml_node& node) { return local_part(node.name()); }

// Whether the local name of `node` is `local`.
inline bool named(const pugi::xml_node& node, const char* local) { return std::strcmp(local_name(node), local) == 0; }

// The attribute with a namespace prefix whose local name is `name` ("r:id"
// for "id"; an unprefixed "id" is another attribute).
pugi::xml_attribute attribute_prefixed(const pugi::xml_node& node, const char* name);

}  // namespace ormalux::services::document_readers
