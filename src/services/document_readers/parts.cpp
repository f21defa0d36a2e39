/*
 * Follows the links between parts of an Office package: a relationships part becomes a map from id
 * to target, and a target is then turned into the plain entry name that the archive is searched
 * for.
 */
#include "services/document_readers/parts.h"

#include <cstring>
#include <vector>

#include "services/document_readers/xml.h"

namespace ormalux::services::document_readers {

std::string resolve_part(std::string_view folder, std::string_view target) {
    std::vector<std::string_view> parts;
    auto split_into = [&](std::string_view path) {
        size_t start = 0;
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            std::string_view part = path.substr(start, slash == path.npos ? path.npos : slash - start);
            // A ".." with nothing left to drop is ignored, so the name cannot climb above the
            // archive's root: "../../a.xml" from "ppt" gives "a.xml". Empty pieces are skipped,
            // which makes "ppt" and "ppt/" the same folder.
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            if (slash == path.npos) break;
            start = slash + 1;
        }
    };
    if (!target.starts_with("/")) split_into(folder);
    split_into(target);
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::map<std::string, std::string> read_relationships(ZipArchive& archive, std::string_view rels_name) {
    std::map<std::string, std::string> out;
    auto index = archive.find(rels_name);
    if (!index) return out;
    auto xml = archive.read(*index);
    if (!xml) return out;
    pugi::xml_document doc;
    if (!parse_xml(*xml, doc)) return out;
    // When an id occurs twice the later target wins; a missing attribute reads as an empty string.
    for (auto r : doc.document_element().children())
        if (std::strcmp(local_name(r), "Relationship") == 0)
            out[r.attribute("Id").value()] = r.attribute("Target").value();
    return out;
}

}  // namespace ormalux::services::document_readers
