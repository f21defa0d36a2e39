// The asset scheme: only files inside the legal folder, with byte ranges.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "page/legal_assets.h"
#include "support/temp_dir.h"

namespace {

using namespace ormalux::page;
namespace fs = std::filesystem;

// Percent-encodes each byte outside letters, digits and "-_.~", slashes included, so a whole
// absolute path becomes one URL segment: "/a b" turns into "/%2Fa%20b".
std::string encode(const std::string& path) {
    std::string out;
    const char* hex = "0123456789ABCDEF";
    // The bytes are read as unsigned because std::isalnum is undefined for negative values, and a
    // negative c >> 4 would index before the hex table.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low half: the slash, 0x2F, gives '2' and 'F'.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // This slash belongs to the URL. The path's own leading slash is already in the text as %2F.
    return "/" + out;
}

// Parents are made first because std::ofstream does not create folders. The stream is a temporary,
// so the file is flushed and closed when the statement ends.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Builds a fresh tree for each test: files that may be served inside the legal folder, and around
// it the near misses, namely a file one level up, a sibling folder with the same name prefix and a
// data file outside the resources.
class LegalAssets : public ::testing::Test {
protected:
    LegalAssets() {
        res_ = tmp_.path() / "resources";
        legal_ = res_ / "assets" / "legal";
        // The range cases depend on this exact text of 21 bytes; changing it means recomputing
        // their bodies and offsets.
        write(legal_ / "terms.pdf", "%PDF-terms-0123456789");
        write(legal_ / "sub dir" / "about.pdf", "about");
        write(res_ / "assets" / "secret.txt", "beside the legal folder");
        write(res_ / "assets" / "legal-other" / "x.pdf", "a sibling whose name shares the prefix");
        write(tmp_.path() / "data" / "deep-freeze-state.json", "{}");
        // The link's own path lies inside the legal folder while its target does not, so comparing
        // path text alone would let it through.
        fs::create_symlink(tmp_.path() / "data" / "deep-freeze-state.json", legal_ / "link.pdf");
        fs::create_directories(legal_ / "folder");
    }
    ormalux::testing::TempDir tmp_;
    fs::path res_, legal_;
};

TEST_F(LegalAssets, FilesInsideTheLegalFolderAreServed) {
    // The last path contains "..", but it resolves to a file still inside the folder, so it is
    // served like the others.
    for (const fs::path& p :
         {legal_ / "terms.pdf", legal_ / "sub dir" / "about.pdf", legal_ / "sub dir" / ".." / "terms.pdf"}) {
        auto r = serve_legal_asset(res_, encode(p.string()), std::nullopt);
        EXPECT_EQ(r.status, 200) << p;
        EXPECT_EQ(r.content_type, "application/pdf") << p;
        EXPECT_FALSE(r.content_range) << p;
    }
    EXPECT_EQ(serve_legal_asset(res_, encode((legal_ / "terms.pdf").string()), std::nullopt).body,
              "%PDF-terms-0123456789");
}

TEST_F(LegalAssets, EverythingElseIsRefused) {
    std::string legal = legal_.string();
    // Most entries go through encode. The two with a malformed escape are joined by hand, because
    // encode would turn their "%" into a well-formed "%25".
    const std::string refused[] = {
        encode((res_ / "assets" / "secret.txt").string()),
        encode(legal + "/../secret.txt"),
        encode((res_ / "assets" / "legal-other" / "x.pdf").string()),
        encode((tmp_.path() / "data" / "deep-freeze-state.json").string()),
        encode((legal_ / "link.pdf").string()),  // a link out of the folder
        encode((legal_ / "missing.pdf").string()),
        encode((legal_ / "folder").string()),  // not a file
        encode(legal),                         // the folder itself
        encode(legal + "/terms.pdf") + "%00",  // NUL
        encode(legal + "/terms.pdf%00"),       // encoded twice: decoded once, names no file
        "/" + legal + "/terms.pdf%",           // malformed escape
        "/" + legal + "/terms.pdf%zz",
        encode("terms.pdf"),  // relative
        "/",
        "",
    };
    for (const std::string& path : refused) {
        auto r = serve_legal_asset(res_, path, std::nullopt);
        // A missing file gets the same 403 and empty body as one outside the folder, so the answer
        // does not tell the two apart.
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_TRUE(r.body.empty()) << path;
    }
}

TEST_F(LegalAssets, DecodesOnceOnly) {
    // "%252e%252e" is "%2e%2e" after one decoding: a literal folder name, not "..".
    fs::create_directories(legal_ / "%2e%2e");
    write(legal_ / "%2e%2e" / "x.pdf", "literal");
    // A second decoding would turn the folder name into ".." and point at an x.pdf beside the
    // legal folder, where none exists, so the request would not return "literal".
    auto r = serve_legal_asset(res_, "/" + legal_.string() + "/%252e%252e/x.pdf", std::nullopt);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "literal");
}

TEST_F(LegalAssets, RangesAreHonoured) {
    std::string url = encode((legal_ / "terms.pdf").string());  // 21 bytes
    // A null content_range means that the header must be absent. Offsets are inclusive and end at
    // 20: "-3" starts at 21 - 3 = 18, "-100" is cut to the whole file and "15-1000" ends at 20. A
    // start of 21 or a suffix of zero selects no byte and gives 416, while a header that is not a
    // single well-formed byte range is ignored and gives 200.
    struct Case {
        const char* header;
        int status;
        const char* body;
        const char* content_range;
    } cases[] = {
        {"bytes=0-4", 206, "%PDF-", "bytes 0-4/21"},
        {"bytes=11-", 206, "0123456789", "bytes 11-20/21"},
        {"bytes=-3", 206, "789", "bytes 18-20/21"},
        {"bytes=-100", 206, "%PDF-terms-0123456789", "bytes 0-20/21"},
        {"bytes=15-1000", 206, "456789", "bytes 15-20/21"},
        {"bytes=21-", 416, "", "bytes */21"},
        {"bytes=-0", 416, "", "bytes */21"},
        {"bytes=5-2", 200, "%PDF-terms-0123456789", nullptr},      // malformed: whole file
        {"bytes=0-1,4-5", 200, "%PDF-terms-0123456789", nullptr},  // several ranges: whole file
        {"items=0-4", 200, "%PDF-terms-0123456789", nullptr},
        {"bytes=x-4", 200, "%PDF-terms-0123456789", nullptr},
    };
    for (const Case& c : cases) {
        auto r = serve_legal_asset(res_, url, std::string_view(c.header));
        EXPECT_EQ(r.status, c.status) << c.header;
        EXPECT_EQ(r.body, c.body) << c.header;
        if (c.content_range) {
            // The "-" stands in for an absent header, so that case fails the comparison and prints
            // the request header.
            EXPECT_EQ(r.content_range.value_or("-"), c.content_range) << c.header;
        } else {
            EXPECT_FALSE(r.content_range) << c.header;
        }
    }
}

// The range is valid for that file, so 403 instead of 206 shows that the path check decides first.
TEST_F(LegalAssets, RefusedPathIgnoresRange) {
    auto r = serve_legal_asset(res_, encode((res_ / "assets" / "secret.txt").string()), std::string_view("bytes=0-3"));
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(r.body.empty());
}

}  // namespace
