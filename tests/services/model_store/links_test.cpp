// Link checks and opening: the validator's ordered steps, and what a stub
// opener found on PATH receives (the link as one argv element).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "records/json/record.h"
#include "services/model_store/links.h"
#include "support/temp_dir.h"
#include "util/files.h"

using namespace ormalux;
using namespace ormalux::services::model_store;
using namespace std::chrono_literals;

namespace {

// `gio` and `xdg-open` stubs first on PATH; each writes its argv, NUL-separated,
// to the file named by ORMA_TEST_OPENER_OUT.
class StubOpeners {
public:
    StubOpeners() {
        for (const char* name : {"gio", "xdg-open"}) {
            auto p = dir_.path() / name;
            std::ofstream(p) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$ORMA_TEST_OPENER_OUT.tmp\"\n"
                                "mv \"$ORMA_TEST_OPENER_OUT.tmp\" \"$ORMA_TEST_OPENER_OUT\"\n";
            ::chmod(p.c_str(), 0755);
        }
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    ~StubOpeners() {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("ORMA_TEST_OPENER_OUT");
    }
    // Names the file the next opener writes.
    std::filesystem::path expect(const std::string& name) {
        auto out = dir_.path() / name;
        ::setenv("ORMA_TEST_OPENER_OUT", out.c_str(), 1);
        return out;
    }
    // The argv the opener received, once it has written it.
    static std::optional<std::vector<std::string>> argv_at(const std::filesystem::path& out) {
        for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(10ms);
        auto text = read_file(out);
        if (!text) return std::nullopt;
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t i = 0; i < text.value().size(); ++i)
            if (text.value()[i] == '\0') {
                args.push_back(text.value().substr(start, i - start));
                start = i + 1;
            }
        return args;
    }

private:
    ormalux::testing::TempDir dir_;
    std::string old_path_;
};

}  // namespace

TEST(ModelStoreLinks, ValidatorSteps) {
    const std::string kLength = "url length out of range (1..=2048)";
    const std::string kControl = "url contains control or whitespace chars";
    auto of_length = [](size_t n) { return "https://x.io/" + std::string(n - 13, 'a'); };
    struct Case {
        std::string url;
        std::optional<OpenUrlError> error;
    };
    auto url_err = [](std::string m) { return OpenUrlError{OpenUrlErrorCode::invalid_url, std::move(m)}; };
    auto scheme_err = [](std::string m) { return OpenUrlError{OpenUrlErrorCode::invalid_scheme, std::move(m)}; };
    std::vector<Case> cases = {
        {"https://huggingface.co/meta-llama", std::nullopt},
        {of_length(2048), std::nullopt},
        {of_length(2049), url_err(kLength)},
        {"", url_err(kLength)},
        {"HTTPS://HuggingFace.CO/X", std::nullopt},
        {"http://LOCALHOST:8080/x", std::nullopt},
        {"http://127.0.0.1/x", std::nullopt},
        {"http://example.com/x", scheme_err("http permitted only for localhost")},
        {"http://localhost.example.com/", scheme_err("http permitted only for localhost")},
        {"https://user:pw@host/", url_err("url userinfo not permitted")},
        {"https://host/path@x?q=@", std::nullopt},
        {"https://:443/x", url_err("url host empty")},
        {"https:///x", url_err("url missing authority")},
        {"https://?q", url_err("url missing authority")},
        {"FTP://host/x", scheme_err("scheme ftp not permitted")},
        {"javascript:alert(1)", url_err("url missing scheme separator")},
        {"javascript://x/%0aalert(1)", scheme_err("scheme javascript not permitted")},
        {"mailto:a@b.c", url_err("url missing scheme separator")},
        {"https://x/a b", url_err(kControl)},
        {"https://x/a\tb", url_err(kControl)},
        {"https://x/a\nb", url_err(kControl)},
        {std::string("https://x/\0", 11), url_err(kControl)},
        {"https://x/\x7f", url_err(kControl)},
        {"https://x/\xc2\x85", url_err(kControl)},  // U+0085
        {"https://x/\xc2\x9f", url_err(kControl)},  // U+009F
        {"https://x/\xc2\xa0", std::nullopt},       // U+00A0 passes
        {"https://x/\xff", url_err(kControl)},      // not UTF-8
        {"https://[::1]:443/", std::nullopt},       // the host ends at the first ":"
    };
    for (const auto& c : cases) {
        auto r = validate_external_url(c.url);
        if (!c.error) {
            EXPECT_TRUE(r) << c.url << ": " << (r ? "" : r.error().msg);
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error(), *c.error) << c.url;
        }
    }
}

TEST(ModelStoreLinks, OpenerGetsTheLinkAsOneArgument) {
    StubOpeners stubs;
    for (std::string link : {"https://x/?a=1&b=2", "https://x/?q=a&b|c;$(id)>y`id`'\"<z", "HTTPS://X/Path"}) {
        auto out = stubs.expect("open-" + std::to_string(std::hash<std::string>{}(link)));
        ASSERT_TRUE(open_external_url(link)) << link;
        auto argv = StubOpeners::argv_at(out);
        ASSERT_TRUE(argv) << link;
        EXPECT_EQ(*argv, (std::vector<std::string>{"open", link}));
    }
    auto out = stubs.expect("browser");
    ASSERT_TRUE(open_url_in_browser("https://ollama.com/download?os=linux&arch=x86_64"));
    EXPECT_EQ(StubOpeners::argv_at(out),
              (std::vector<std::string>{"open", "https://ollama.com/download?os=linux&arch=x86_64"}));
}

TEST(ModelStoreLinks, RefusedLinksStartNothing) {
    StubOpeners stubs;
    auto out = stubs.expect("never");
    std::vector<std::string> refused = {"javascript:alert(1)", "https://user@x/", "https://x/\x01",
                                        "https://x/" + std::string(2048, 'a'), "http://example.com/"};
    for (const auto& link : refused) EXPECT_FALSE(open_external_url(link)) << link;

    struct Case {
        std::string link, error;
    };
    std::vector<Case> browser = {
        {"HTTPS://x/", "only_https_urls_allowed"},
        {"http://localhost/", "only_https_urls_allowed"},
        {"javascript:alert(1)", "only_https_urls_allowed"},
        {"https://", "url missing authority"},
        {"https://user@x/", "url userinfo not permitted"},
        {"https://x/ a", "url contains control or whitespace chars"},
        {"https://x/" + std::string(2048, 'a'), "url length out of range (1..=2048)"},
    };
    for (const auto& c : browser) {
        auto r = open_url_in_browser(c.link);
        ASSERT_FALSE(r) << c.link;
        EXPECT_EQ(r.error(), c.error) << c.link;
    }
    // An accepted link's opener, started after every refused one, has written
    // its file: an opener of a refused link would have been started before it.
    auto witness = stubs.expect("witness");
    ASSERT_TRUE(open_external_url("https://x/"));
    ASSERT_TRUE(StubOpeners::argv_at(witness));
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ModelStoreLinks, NoOpenerProgram) {
    ormalux::testing::TempDir empty;
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    auto external = open_external_url("https://x/");
    auto browser = open_url_in_browser("https://x/");
    ::setenv("PATH", old.c_str(), 1);
    ASSERT_FALSE(external);
    EXPECT_EQ(external.error().code, OpenUrlErrorCode::open_failed);
    EXPECT_EQ(external.error().msg, "No such file or directory");
    // Every code of the family is written with its message.
    EXPECT_EQ(json::write_compact(external.error()), R"({"code":"open_failed","msg":"No such file or directory"})");
    ASSERT_FALSE(browser);
    EXPECT_EQ(browser.error(), "open_url_windows:No such file or directory");
}
