// The folders of src/ are layers: a file may include only its own layer and
// the layers below it. A reversed arrow here is a cycle waiting to happen, so
// the suite fails on it instead of a reviewer having to spot it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Layers = std::set<std::string>;

// What each layer may include besides itself; layers not listed (page, tools,
// shell, and the entry files at the top of src/) may include everything.
std::map<std::string, Layers> allowed_includes() {
    const Layers base{"util", "records"};
    const Layers below_services{"util",  "records", "app",   "platform", "secrets",
                                "vault", "audit",   "state", "workspace"};
    Layers commands = below_services;
    commands.insert({"services", "bridge"});
    return {
        {"util", {}},
        {"records", {"util"}},
        {"app", base},
        {"platform", base},
        {"secrets", base},
        {"vault", {"util", "records", "platform"}},
        {"audit", {"util", "records", "vault", "platform"}},
        {"state", {"util", "records", "vault", "audit", "platform", "secrets", "app"}},
        {"workspace", {"util", "records", "vault", "audit", "platform", "secrets", "app"}},
        {"services", below_services},
        {"bridge", {"util", "records", "app"}},
        {"commands", commands},
    };
}

struct Edge {
    std::string file, included;
};

// Every `#include "<layer>/…"` of `root` whose layer the table forbids.
std::vector<Edge> forbidden_edges(const fs::path& root) {
    const auto allowed = allowed_includes();
    const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)re");
    std::vector<Edge> edges;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), root);
        if (std::distance(rel.begin(), rel.end()) < 2) continue;
        const std::string layer = rel.begin()->string();
        auto rule = allowed.find(layer);
        if (rule == allowed.end()) continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, include)) continue;
            const std::string target = m[1];
            if (target != layer && !rule->second.count(target)) edges.push_back({rel.string(), target});
        }
    }
    return edges;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(Layering, EveryIncludeOfTheSourceTreeFollowsTheLayerTable) {
    std::ostringstream found;
    for (const auto& e : forbidden_edges(fs::path(ORMALUX_SOURCE_DIR) / "src"))
        found << e.file << " -> " << e.included << "\n";
    EXPECT_EQ(found.str(), "");
}

TEST(Layering, AReversedArrowIsFound) {
    const fs::path root = fs::temp_directory_path() / ("layering-" + std::to_string(::getpid()));
    write(root / "vault/vault_layout.cpp", "#include \"vault/vault_layout.h\"\n#include \"util/files.h\"\n");
    write(root / "vault/bad.cpp", "#include \"audit/seal.h\"\n");
    write(root / "bridge/x.cpp", "  #  include \"commands/register_all.h\"\n");
    write(root / "shell/any.cpp", "#include \"commands/register_all.h\"\n");
    const auto edges = forbidden_edges(root);
    fs::remove_all(root);
    ASSERT_EQ(edges.size(), 2u);
    std::set<std::string> seen{edges[0].file + ">" + edges[0].included, edges[1].file + ">" + edges[1].included};
    EXPECT_EQ(seen, (std::set<std::string>{"vault/bad.cpp>audit", "bridge/x.cpp>commands"}));
}

}  // namespace
