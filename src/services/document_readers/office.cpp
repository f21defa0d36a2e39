#include "services/document_readers/office.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "services/document_readers/paragraph_stream.h"
#include "services/document_readers/parts.h"
#include "services/document_readers/xml.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::document_readers {

Result<std::string> xml_paragraph_text(std::string xml) {
    if (!is_valid_utf8(xml)) return err("the part is not valid UTF-8");
    pugi::xml_document doc;
    ORMA_TRY(parse_xml(xml, doc));

    std::vector<std::string> open;  // the paragraphs being read, innermost last
    std::string out;
    auto finish = [&] {
        std::string text = std::move(open.back());
        open.pop_back();
        if (text.empty()) return;
        if (!out.empty()) out.push_back('\n');
        out += text;
    };
    // A walk without recursion: enter a node, descend, and on the way back up
    // finish every paragraph that ends.
    pugi::xml_node node = doc.first_child();
    while (node) {
        bool descend = true;
        if (node.type() == pugi::node_element) {
            // The fallback of alternate content repeats its choice.
            // Paragraph and run properties hold tab stops, not tabs.
            if (named(node, "Fallback") || named(node, "pPr") || named(node, "rPr"))
                descend = false;
            else if (named(node, "p"))
                open.emplace_back();
            else if (!open.empty() && named(node, "t")) {
                open.back() += node.child_value();
                descend = false;
            } else if (!open.empty() && named(node, "tab"))
                open.back() += '\t';
            else if (!open.empty() && (named(node, "br") || named(node, "cr")))
                open.back() += '\n';
        } else {
            descend = false;
        }
        if (descend && node.first_child()) {
            node = node.first_child();
            continue;
        }
        for (;;) {
            if (node.type() == pugi::node_element && named(node, "p") && descend) finish();
            descend = true;  // every ancestor was entered and descended into
            if (node.next_sibling()) {
                node = node.next_sibling();
                break;
            }
            node = node.parent();
            if (!node || node == doc) {
                node = pugi::xml_node();
                break;
            }
        }
    }
    while (!open.empty()) finish();
    return out;
}

namespace {

// The main part read whole and parsed as a tree: the reading whose answer,
// or error text, the streamed one matches.
Result<std::string> read_docx_tree(std::string_view bytes) {
    auto archive = ZipArchive::open(bytes);
    ORMA_TRY_WITH(archive, "Could not open DOCX: ");
    auto index = archive->find("word/document.xml");
    if (!index || !archive->check_openable(*index)) return err("DOCX missing word/document.xml");
    auto xml = archive->read(*index);
    if (archive->refusal()) return err(*archive->refusal());
    ORMA_TRY_WITH(xml, "DOCX XML read failed: ");
    auto text = xml_paragraph_text(std::move(*xml));
    ORMA_TRY_WITH(text, "DOCX XML read failed: ");
    if (is_all_white_space(*text)) return err("DOCX contains no readable text");
    return std::move(*text);
}

}  // namespace

// The main part is streamed through the parser as it is inflated (a few
// pieces ahead, on another thread), never held whole. A part the stream
// reader will not vouch for (a damaged or unusual one) is read again as a
// tree, from a fresh archive, so that its answer and error texts stay those
// of the tree reading.
Result<std::string> read_docx(std::string_view bytes) {
    auto archive = ZipArchive::open(bytes);
    ORMA_TRY_WITH(archive, "Could not open DOCX: ");
    auto index = archive->find("word/document.xml");
    if (!index || !archive->check_openable(*index)) return err("DOCX missing word/document.xml");
    auto entry = archive->info(*index);
    ORMA_TRY_WITH(entry, "DOCX XML read failed: ");
    ParagraphStream stream(static_cast<size_t>(std::min(entry->size, kDefaultLimits.max_entry_bytes)));
    auto read = archive->read_pieces_ahead(*index, [&](std::string_view piece) { return stream.feed(piece); });
    if (archive->refusal()) return err(*archive->refusal());
    ORMA_TRY_WITH(read, "DOCX XML read failed: ");
    auto text = stream.finish();
    if (!text) return read_docx_tree(bytes);
    if (is_all_white_space(*text)) return err("DOCX contains no readable text");
    return std::move(*text);
}

namespace {

bool is_slide_name(std::string_view name) { return name.starts_with("ppt/slides/slide") && name.ends_with(".xml"); }

// The number in "ppt/slides/slide12.xml", or a large one when there is none.
unsigned long slide_number(std::string_view name) {
    std::string_view digits = name.substr(16, name.size() - 16 - 4);
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return ~0ul;
    return std::stoul(std::string(digits));
}

std::vector<std::string> presentation_order(ZipArchive& archive) {
    auto pres_index = archive.find("ppt/presentation.xml");
    if (!pres_index) return {};
    auto pres = archive.read(*pres_index);
    if (!pres) return {};
    pugi::xml_document pres_doc;
    if (!parse_xml(*pres, pres_doc)) return {};
    std::map<std::string, std::string> targets = read_relationships(archive, "ppt/_rels/presentation.xml.rels");
    std::vector<std::string> out;
    for (auto list : pres_doc.document_element().children()) {
        if (!named(list, "sldIdLst")) continue;
        for (auto id : list.children()) {
            if (!named(id, "sldId")) continue;
            auto it = targets.find(attribute_prefixed(id, "id").value());
            if (it == targets.end()) continue;
            std::string name = resolve_part("ppt", it->second);
            if (is_slide_name(name)) out.push_back(name);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> list_slide_entries(ZipArchive& archive) {
    if (auto ordered = presentation_order(archive); !ordered.empty()) return ordered;
    std::vector<std::string> names;
    for (uint64_t i = 0; i < archive.entry_count(); ++i) {
        auto e = archive.info(i);
        if (e && is_slide_name(e->name)) names.push_back(e->name);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return slide_number(a) < slide_number(b); });
    return names;
}

Result<std::string> read_pptx(std::string_view bytes) {
    auto archive = ZipArchive::open(bytes);
    ORMA_TRY_WITH(archive, "Could not open PPTX: ");
    std::string out;
    for (const std::string& name : list_slide_entries(*archive)) {
        if (archive->refusal()) break;
        auto index = archive->find(name);
        if (!index) continue;
        auto xml = archive->read(*index);
        if (!xml) continue;
        auto text = xml_paragraph_text(std::move(*xml));
        if (!text || is_all_white_space(*text)) continue;
        if (!out.empty()) out += "\n\n";
        out += *text;
    }
    if (archive->refusal()) return err(*archive->refusal());
    if (out.empty()) return err("PPTX contains no readable text");
    return out;
}

}  // namespace ormalux::services::document_readers
