/*
 * Builds lists of installed or folder-held TrueType files through fontconfig and answers which
 * file to use for a file name, a family or a character. Both factories gather a fontconfig set and
 * pass it to one loader, which filters it, copies out what the lookups need and sorts the result
 * by path. The lookups then scan that list in order and return the first fit, or nothing when no
 * face fits. Fontconfig's own objects are released once loading ends, except the character sets,
 * on which the library keeps references.
 */
#include "services/pdf/font_library.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <string>

namespace ormalux::services::pdf {

namespace fs = std::filesystem;

namespace {

// Changes A to Z only, whatever the locale, so the bytes of a UTF-8 name outside ASCII stay as
// they are. Stored names and search terms both pass through here, which makes plain equality
// enough later: "Tahoma.TTF" and "tahoma.ttf" meet.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Where Debian's fonts-wine keeps its Windows-named faces (tahoma.ttf and
// tahomabd.ttf among them); fontconfig does not look there by itself.
constexpr const char* kWineFontFolder = "/usr/share/wine/fonts";

}  // namespace

struct FontLibrary::Face {
    fs::path path;
    std::string file_name;              // lower case
    std::vector<std::string> families;  // lower case
    bool bold = false;
    bool upright = true;
    // A counted reference released by the library's destructor, not by Face, so moving or sorting
    // faces just carries the pointer along.
    FcCharSet* charset = nullptr;
};

FontLibrary::~FontLibrary() {
    for (Face& f : faces_)
        if (f.charset) FcCharSetDestroy(f.charset);
}

void FontLibrary::load(void* raw_set) {
    auto* set = static_cast<FcFontSet*>(raw_set);
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        int index = 0;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
        if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch) continue;
        // A pattern without an index keeps 0 and passes as the file's first face.
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        fs::path path(reinterpret_cast<const char*>(file));
        // Only single TrueType files: the writer embeds glyf outlines whole.
        if (std::string_view(reinterpret_cast<const char*>(format)) != "TrueType" || index != 0) continue;
        if (ascii_lower(path.extension().string()) != ".ttf") continue;
        Face f;
        f.path = path;
        f.file_name = ascii_lower(path.filename().string());
        FcChar8* family = nullptr;
        // A face can carry several family names, such as localized ones; each is kept so that any
        // of them finds it.
        for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &family) == FcResultMatch; ++k) {
            f.families.push_back(ascii_lower(reinterpret_cast<const char*>(family)));
        }
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(p, FC_SLANT, 0, &slant);
        // Two classes only: medium counts as regular, semibold and heavier as bold.
        f.bold = weight >= FC_WEIGHT_DEMIBOLD;
        f.upright = slant == FC_SLANT_ROMAN;
        FcCharSet* cs = nullptr;
        // The pattern owns the set it hands out and goes away with the font set, so a reference of
        // our own is taken.
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) == FcResultMatch && cs) f.charset = FcCharSetCopy(cs);
        faces_.push_back(std::move(f));
    }
    // Fontconfig and directory listings promise no order; sorting makes every first match
    // repeatable.
    std::sort(faces_.begin(), faces_.end(), [](const Face& a, const Face& b) { return a.path < b.path; });
}

const FontLibrary& FontLibrary::system() {
    // Built once, on first use, and kept until the process ends, so the returned reference stays
    // valid.
    static const FontLibrary* library = [] {
        auto* lib = new FontLibrary();
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (config) {
            std::error_code ec;
            if (fs::is_directory(kWineFontFolder, ec)) {
                FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(kWineFontFolder));
            }
            FcPattern* pattern = FcPatternCreate();
            // Listed patterns carry only the properties named here, so whatever load() reads must
            // be among them.
            FcObjectSet* objects =
                FcObjectSetBuild(FC_FILE, FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_CHARSET, FC_FONTFORMAT, FC_INDEX, nullptr);
            if (FcFontSet* set = FcFontList(config, pattern, objects)) {
                lib->load(set);
                FcFontSetDestroy(set);
            }
            FcObjectSetDestroy(objects);
            FcPatternDestroy(pattern);
            FcConfigDestroy(config);
        }
        return lib;
    }();
    return *library;
}

std::unique_ptr<FontLibrary> FontLibrary::folder(const fs::path& folder) {
    std::unique_ptr<FontLibrary> lib(new FontLibrary());
    std::error_code ec;
    // A missing folder gives an empty library, never a null pointer.
    if (!fs::is_directory(folder, ec)) return lib;
    // Each file is queried directly: no configuration, no cache to write.
    FcFontSet* set = FcFontSetCreate();
    if (!set) return lib;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(entry.path().c_str()), -1, nullptr, nullptr, set);
    }
    lib->load(set);
    FcFontSetDestroy(set);
    return lib;
}

std::optional<fs::path> FontLibrary::file_named(std::string_view file_name) const {
    std::string want = ascii_lower(file_name);
    for (const Face& f : faces_)
        if (f.file_name == want) return f.path;
    return std::nullopt;
}

// Weight must match exactly: a family with no upright bold face yields nothing for bold, not its
// regular face.
std::optional<fs::path> FontLibrary::family_face(std::string_view family, bool bold) const {
    std::string want = ascii_lower(family);
    for (const Face& f : faces_) {
        if (f.bold != bold || !f.upright) continue;
        if (std::find(f.families.begin(), f.families.end(), want) != f.families.end()) return f.path;
    }
    return std::nullopt;
}

std::optional<fs::path> FontLibrary::face_with_char(char32_t c, bool bold) const {
    const Face* fallback = nullptr;
    for (const Face& f : faces_) {
        if (!f.charset || !FcCharSetHasChar(f.charset, c)) continue;
        if (f.bold == bold && f.upright) return f.path;
        // Without an exact match, the first upright face of the other weight wins, and a slanted
        // one serves only if no upright face has the character.
        if (!fallback || (!fallback->upright && f.upright)) fallback = &f;
    }
    if (fallback) return fallback->path;
    return std::nullopt;
}

}  // namespace ormalux::services::pdf
