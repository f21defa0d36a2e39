#pragma once
// Finding font files through fontconfig: by file name (the exports ask for
// Windows file names first), by family and weight, and the face that holds a
// given character (the per-character fallback). The system library sees the
// machine's fonts and Wine's folder of Windows-named faces; a folder library
// sees one folder only, so a test decides exactly which faces exist.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ormalux::services::pdf {

class FontLibrary {
public:
    // The machine's fonts plus Wine's Windows-named faces when installed.
    // Built once per process; the lookups are safe from any thread.
    static const FontLibrary& system();
    // Only the TrueType files of `folder` (an empty or missing folder has none).
    static std::unique_ptr<FontLibrary> folder(const std::filesystem::path& folder);

    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // The file whose name equals `file_name` ignoring ASCII case.
    std::optional<std::filesystem::path> file_named(std::string_view file_name) const;
    // A face of the family (exact, ignoring case), bold or regular upright.
    std::optional<std::filesystem::path> family_face(std::string_view family, bool bold) const;
    // A face that holds a glyph for `c`, preferring the asked weight; the
    // same character always gives the same face.
    std::optional<std::filesystem::path> face_with_char(char32_t c, bool bold) const;

private:
    struct Face;
    FontLibrary() = default;
    void load(void* font_set);  // an FcFontSet
    std::vector<Face> faces_;
};

}  // namespace ormalux::services::pdf
