#pragma once
// Small, valid PDF files written from scratch for tests and benchmarks: pages
// of Helvetica text lines, or a page holding only an image (what a scanner
// produces). Poppler's pdftotext reads them as the oracle.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ormalux::testing {

namespace detail {

inline std::string pdf_from_objects(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t o : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline std::string stream_object(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace detail

// `pages` pages, page p (from 0) holding the lines line(p) in ASCII.
inline std::string text_pdf(int pages, const std::function<std::vector<std::string>(int)>& line) {
    // 1 catalog, 2 page tree, 3 font, then a page and its content per page.
    std::vector<std::string> objects(3);
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        int page_obj = 4 + 2 * p;
        kids += std::to_string(page_obj) + " 0 R ";
        std::string content = "BT /F1 11 Tf 14 TL 72 740 Td\n";
        for (const auto& l : line(p)) {
            std::string esc;
            for (char c : l) {
                if (c == '(' || c == ')' || c == '\\') esc += '\\';
                esc += c;
            }
            content += "(" + esc + ") Tj T*\n";
        }
        content += "ET";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " +
            std::to_string(page_obj + 1) + " 0 R >>");
        objects.push_back(detail::stream_object("", content));
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    return detail::pdf_from_objects(objects);
}

// One page showing a small grey image and no text at all.
inline std::string image_only_pdf() {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        detail::stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8",
                              std::string("\x00\xff\xff\x00", 4)),
        detail::stream_object("", "q 200 0 0 200 100 400 cm /Im1 Do Q"),
    };
    return detail::pdf_from_objects(objects);
}

}  // namespace ormalux::testing
