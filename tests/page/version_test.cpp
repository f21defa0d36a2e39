// The version is written once, in CMakeLists.txt: the window's identity, the
// self-update, the exports, the page's bundle and its package file all say it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "page/application_context.h"
#include "support/pdf_tools.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(Version, EveryPartOfTheProgramSaysTheSame) {
    const std::string version(ormalux::kVersion);
    ASSERT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
    EXPECT_EQ(ormalux::page::PackageIdentity{}.version, version);

    std::smatch m;
    const std::string package = read_text(fs::path(ORMALUX_SOURCE_DIR) / "web" / "package.json");
    ASSERT_TRUE(std::regex_search(package, m, std::regex(R"re("version":\s*"([^"]*)")re")));
    EXPECT_EQ(m[1].str(), version) << "web/package.json";

    // The built page shows the version on its update screen and in the consent
    // record; the bundle carries it as a literal.
    bool found = false;
    for (const auto& entry : fs::directory_iterator(fs::path(ORMALUX_SOURCE_DIR) / "web" / "dist" / "assets")) {
        if (entry.path().extension() != ".js") continue;
        found = found || read_text(entry.path()).find('"' + version + '"') != std::string::npos;
    }
    EXPECT_TRUE(found) << "no page script holds \"" << version << "\"";

    // The About document names the core's version from the same place.
    const fs::path about = fs::path(ORMALUX_BINARY_DIR) / "assets" / "legal" / "about.pdf";
    auto text = ormalux::testing::run_command("pdftotext " + ormalux::testing::quoted(about) + " -");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("(core " + version + ")"), std::string::npos) << text.out;
}

}  // namespace
