// Renders the legal documents at build time: every <name>.txt of the text
// folder becomes <name>.pdf in the output folder, with "@VERSION@" replaced by
// the build's one version.
//
//   ormalux-legal-docs <text folder> <output folder>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "services/export_renderer/legal_document.h"
#include "services/pdf/font_library.h"
#include "util/files.h"
#include "version.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace ormalux;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <text folder> <output folder>\n", argv[0]);
        return 2;
    }
    fs::path in(argv[1]), out(argv[2]);
    std::error_code ec;
    fs::create_directories(out, ec);
    int failures = 0;
    for (const auto& entry : fs::directory_iterator(in)) {
        if (entry.path().extension() != ".txt") continue;
        auto text = read_file(entry.path());
        if (text) {
            constexpr std::string_view kMark = "@VERSION@";
            for (size_t at = text->find(kMark); at != std::string::npos; at = text->find(kMark, at))
                text->replace(at, kMark.size(), kVersion);
        }
        auto pdf = text ? services::export_renderer::render_legal_pdf(*text, services::pdf::FontLibrary::system())
                        : Result<std::string>(err(text.error()));
        fs::path target = out / entry.path().filename().replace_extension(".pdf");
        Status<> written = pdf ? write_file_atomic(target, *pdf) : Status<>(err(pdf.error()));
        if (!written) {
            std::fprintf(stderr, "%s: %s\n", target.c_str(), written.error().c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
