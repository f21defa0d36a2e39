// The embedded page: brotli streams and the request-path fallbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/brotli.h"
#include "page/embedded_assets.h"

namespace {

using namespace ormalux::page;

// A view without a copy: the string must outlive the span and keep its buffer. Passing a temporary
// works only within the same full expression, as in the decompress calls below.
std::span<const unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Produces repeatable, script-like text of exactly n bytes. The numbers come from unsigned 32-bit
// arithmetic that wraps by definition, so two calls with one size give equal text; the lookup test
// relies on that when it rebuilds the expected body.
std::string sample_text(size_t n) {
    std::string s;
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "function f" + std::to_string(x % 97) + "(){return " + std::to_string(x >> 7) + ";}\n";
    }
    // The loop stops at or past n, so the last line is usually cut in the middle.
    s.resize(n);
    return s;
}

TEST(Brotli, RoundTripsAcrossWindowSizes) {
    // Sizes around the 4,096-byte windows and an incompressible one.
    std::string noise;
    // Keeps only the top byte of each 32-bit state, which gives 70,000 repeatable bytes with
    // little for the compressor to find.
    for (uint32_t i = 0, x = 7; i < 70000; ++i) noise += static_cast<char>((x = x * 2654435761u + 1) >> 24);
    for (const std::string& plain : {std::string(), std::string("x"), sample_text(4095), sample_text(4096),
                                     sample_text(4097), sample_text(1 << 20), noise}) {
        std::string stored = brotli_compress(plain);
        // Holds for the empty text too: its stream still has bytes, whereas a stream of no bytes
        // is refused in the next test.
        ASSERT_FALSE(stored.empty());
        auto back = brotli_decompress(bytes(stored));
        ASSERT_TRUE(back.has_value()) << plain.size();
        EXPECT_EQ(*back, plain) << plain.size();
    }
}

// Decoding is all or nothing: half a stream yields no partial text, and extra bytes after a
// complete stream make the whole input fail.
TEST(Brotli, CorruptTruncatedAndTrailingStreamsDoNotDecode) {
    std::string stored = brotli_compress(sample_text(50000));
    std::string truncated = stored.substr(0, stored.size() / 2);
    std::string trailing = stored + "junk";
    EXPECT_FALSE(brotli_decompress(bytes(truncated)));
    EXPECT_FALSE(brotli_decompress(bytes(trailing)));
    EXPECT_FALSE(brotli_decompress({}));
    EXPECT_FALSE(brotli_decompress(bytes("not brotli at all")));
}

// Sets up a small embedded page. stored_ and corrupt_ own the compressed bytes and entries_ only
// points into them, so the owners must not change once entries_ is filled.
class PageLookup : public ::testing::Test {
protected:
    PageLookup() {
        add("/index.html", "<!doctype html><title>page</title>");
        add("/docs/index.html", "docs index");
        add("/guide.html", "guide");
        add("/assets/app.js", sample_text(300000));
        add("/assets/app.css", "body{}");
        corrupt_.push_back('\x01');
        entries_.push_back({"/broken.html", bytes(corrupt_)});
        // Runs only after the last add. Growing stored_ moves its strings, and a short one keeps
        // its bytes inside the string object, so a span taken earlier could be left dangling.
        for (auto& [k, v] : stored_) entries_.push_back({k, bytes(v)});
    }
    void add(std::string key, const std::string& plain) {
        stored_.emplace_back(std::move(key), brotli_compress(plain));
    }

    std::vector<std::pair<std::string, std::string>> stored_;
    std::string corrupt_;
    std::vector<EmbeddedAsset> entries_;
};

TEST_F(PageLookup, RequestPathsFindTheirFile) {
    EmbeddedPageAssets assets(entries_);
    struct Case {
        std::string path, key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index", "/index.html"},  // ".html" fallback
        {"/index.html", "/index.html"},
        {"/about", "/index.html"},  // nothing of that name: the page document
        {"/guide", "/guide.html"},
        {"/guide/", "/guide.html"},     // one trailing "/" removed
        {"/docs", "/docs/index.html"},  // "/index.html" fallback
        {"/docs/", "/docs/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/app.css", "/assets/app.css"},
        {"/broken", "/index.html"},  // a stream that does not decode counts as missing
        {"/assets/missing.js", "/index.html"},
    };
    // The cases trace the order of the fallbacks. "/docs" has no file of that name and no
    // "/docs.html", so "/docs/index.html" answers; "/about" misses all three and ends at
    // "/index.html".
    for (const Case& c : cases) {
        auto f = find_page_file(assets, c.path);
        ASSERT_TRUE(f.has_value()) << c.path;
        EXPECT_EQ(f->key, c.key) << c.path;
        EXPECT_EQ(f->body, *assets.get(c.key)) << c.path;
    }
}

TEST_F(PageLookup, ServesPlainBytesWithTheirContentType) {
    EmbeddedPageAssets assets(entries_);
    auto js = find_page_file(assets, "/assets/app.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->body, sample_text(300000));
    EXPECT_EQ(js->content_type, "text/javascript");
    EXPECT_EQ(find_page_file(assets, "/assets/app.css")->content_type, "text/css");
    EXPECT_EQ(find_page_file(assets, "/")->content_type, "text/html");
    // The entry is present, but get yields nothing because its single byte does not decode. That
    // is why "/broken" falls through to the page document above.
    EXPECT_FALSE(assets.get("/broken.html"));
    EXPECT_FALSE(assets.get("index.html"));  // keys are absolute
}

// With no "/index.html" among the assets the last fallback fails as well, so an unknown path gives
// an empty result while an exact match still works.
TEST(PageLookupWithoutDocument, UnknownPathFindsNothing) {
    std::string js = brotli_compress("x");
    EmbeddedAsset only[] = {{"/app.js", bytes(js)}};
    EmbeddedPageAssets assets(only);
    EXPECT_FALSE(find_page_file(assets, "/about"));
    EXPECT_TRUE(find_page_file(assets, "/app.js"));
}

}  // namespace
