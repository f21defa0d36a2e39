/*
 * Builds shell command lines around quoted paths, runs them through popen and hands back what the
 * tools print, error output included. Only the check and the page rendering return the exit status
 * as well; the other wrappers return text alone, so a tool that failed shows just as its error
 * message or as missing text.
 */
#pragma once
// The outside PDF oracles (qpdf, poppler-utils) run over a PDF file, for the
// export tests.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace ormalux::testing {

struct CommandOutput {
    int status = -1;
    std::string out;  // standard output (standard error joined in)
};

inline CommandOutput run_command(const std::string& command) {
    CommandOutput r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int rc = ::pclose(p);
    // A normal exit gives its code, such as 127 when the shell finds no such program; a shell
    // ended by a signal gives -1, like a failed popen.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// A single quote can't be escaped inside single quotes, so each one closes the string, adds \' and
// reopens it: it's becomes 'it'\''s'.
inline std::string quoted(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so a tool run next sees every
    // byte.
    std::ofstream(p, std::ios::binary) << bytes;
}

inline CommandOutput qpdf_check(const std::filesystem::path& pdf) { return run_command("qpdf --check " + quoted(pdf)); }
inline std::string pdftotext(const std::filesystem::path& pdf) {
    return run_command("pdftotext -enc UTF-8 " + quoted(pdf) + " -").out;
}
inline std::string pdfinfo(const std::filesystem::path& pdf) { return run_command("pdfinfo " + quoted(pdf)).out; }
inline std::string pdffonts(const std::filesystem::path& pdf) { return run_command("pdffonts " + quoted(pdf)).out; }
inline std::string qpdf_json(const std::filesystem::path& pdf) { return run_command("qpdf --json " + quoted(pdf)).out; }
// Renders one page as <out_prefix>.png (poppler's pdftoppm).
inline CommandOutput render_page_png(const std::filesystem::path& pdf, int page,
                                     const std::filesystem::path& out_prefix) {
    std::filesystem::create_directories(out_prefix.parent_path());
    // With -singlefile the name gets no page number; at 80 dpi a 612 x 792 point page becomes 680
    // x 880 pixels.
    return run_command("pdftoppm -png -r 80 -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) +
                       " " + quoted(pdf) + " " + quoted(out_prefix));
}
// Where tests leave rendered pages for a person to look at.
inline std::filesystem::path rendered_pages_dir() {
    return std::filesystem::path(ORMALUX_BINARY_DIR) / "rendered-pages";
}

}  // namespace ormalux::testing
