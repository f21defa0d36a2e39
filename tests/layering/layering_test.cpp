// The folders of src/ are layers: a file may include only its own layer and
// the layers below it, and inside services/ an engine only the engines down
// its chain. A reversed arrow is a cycle waiting to happen, so the suite fails
// on it instead of a reviewer having to spot it. The rules are the tables
// "Core layers" and "Engines" of docs/ARCHITECTURE.md, read from there, so
// the map and the check cannot drift apart.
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

// The names of one cell: comma-separated, backticks dropped; none for "—".
Layers names_in(std::string cell) {
    Layers names;
    std::erase(cell, '`');
    std::stringstream in(cell);
    for (std::string name; std::getline(in, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty() && name != "\u2014") names.insert(name);
    }
    return names;
}

// The two-column table that follows the heading `heading` of `markdown`:
// each name of a row's first cell mapped to the names of its second.
std::map<std::string, Layers> table_of(const std::string& markdown, const std::string& heading) {
    std::map<std::string, Layers> table;
    size_t at = markdown.find("\n" + heading + "\n");
    if (at == std::string::npos) return table;
    std::stringstream in(markdown.substr(at + heading.size() + 2));
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) break;
        if (!line.starts_with("|")) {
            if (in_table) break;
            continue;
        }
        const bool header = !in_table;
        in_table = true;
        std::vector<std::string> cells;
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
        if (header || cells.size() < 2 || cells[0].find("---") != std::string::npos) continue;
        for (const auto& name : names_in(cells[0])) table[name] = names_in(cells[1]);
    }
    return table;
}

std::string architecture_map() {
    std::ifstream in(fs::path(ORMALUX_SOURCE_DIR) / "docs" / "ARCHITECTURE.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What each layer may include besides itself, with the layers that may
// include everything (page, tools, shell, host) as rows of "everything".
std::map<std::string, Layers> layer_table() { return table_of(architecture_map(), "## Core layers"); }

// The rows of the layer table that are rules: the "everything" rows left out.
std::map<std::string, Layers> allowed_includes() {
    auto table = layer_table();
    std::erase_if(table, [](const auto& row) { return row.second.count("everything") > 0; });
    return table;
}

// The engines of services/ each engine may use directly; what those may use
// is allowed too.
std::map<std::string, Layers> engine_uses() { return table_of(architecture_map(), "## Engines"); }

// Every engine `engine` may reach through the table (itself excluded).
Layers reachable(const std::map<std::string, Layers>& table, const std::string& engine) {
    Layers seen;
    std::vector<std::string> todo{engine};
    while (!todo.empty()) {
        const std::string at = todo.back();
        todo.pop_back();
        auto row = table.find(at);
        if (row == table.end()) continue;
        for (const auto& next : row->second)
            if (seen.insert(next).second) todo.push_back(next);
    }
    return seen;
}

struct Edge {
    std::string file, included;
};

// The folder under `layer`/ that a path relative to src/ (or an include
// path) lies in, or "" for a file at the top of the layer.
std::string second_folder(const fs::path& rel) {
    auto it = rel.begin();
    if (it == rel.end() || ++it == rel.end()) return "";
    auto next = it;
    if (++next == rel.end()) return "";
    return it->string();
}

// The file an include names, relative to `root`, the way g++ finds it here:
// a quoted name first beside the including file, then (as an angled one)
// under src/, which is on the include path. Empty for a header outside the
// tree (the standard library, a package's).
std::string included_file(const fs::path& root, const fs::path& rel, char opener, const std::string& name,
                          const std::map<std::string, Layers>& layers) {
    if (opener == '"') {
        const fs::path beside = (rel.parent_path() / name).lexically_normal();
        const bool outside = !beside.empty() && *beside.begin() == "..";
        if (!outside && (name.starts_with("./") || name.starts_with("../") || fs::exists(root / beside)))
            return beside.string();
    }
    const fs::path from_root = fs::path(name).lexically_normal();
    if (from_root.empty() || !layers.count(from_root.begin()->string())) return "";
    return from_root.string();
}

// Every include of `root`, in any spelling, whose layer the table forbids, and
// every folder the table does not name (a new one takes its place in the map
// before it is checked at all). The entry files at the top of src/ may
// include everything.
std::vector<Edge> forbidden_edges(const fs::path& root) {
    const auto layers = layer_table();
    const auto allowed = allowed_includes();
    const auto engines = engine_uses();
    const std::regex include(R"re(^\s*#\s*include\s*(["<])([^">]*)[">])re");
    std::vector<Edge> edges;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), root);
        if (std::distance(rel.begin(), rel.end()) < 2) continue;
        const std::string layer = rel.begin()->string();
        if (!layers.count(layer)) {
            edges.push_back({rel.string(), layer + " (not in the layer table)"});
            continue;
        }
        auto rule = allowed.find(layer);
        if (rule == allowed.end()) continue;
        const std::string folder = second_folder(rel);
        if (layer == "services" && !folder.empty() && !engines.count(folder))
            edges.push_back({rel.string(), "services/" + folder + " (not in the engine table)"});
        const Layers engine_may = layer == "services" ? reachable(engines, folder) : Layers{};
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, include)) continue;
            const fs::path file = included_file(root, rel, m[1].str()[0], m[2].str(), layers);
            if (std::distance(file.begin(), file.end()) < 2) continue;
            const std::string target = file.begin()->string();
            if (target != layer) {
                if (!rule->second.count(target)) edges.push_back({rel.string(), target});
                continue;
            }
            // Within one layer: engine to engine along the table, and no
            // command family into another.
            const std::string to = second_folder(file);
            if (folder.empty() || to == folder) continue;
            // The files at the top of services/ name every engine's registry:
            // an engine is given the registries it uses instead.
            if (layer == "services" && to.empty()) {
                edges.push_back({rel.string(), file.string()});
                continue;
            }
            if (to.empty()) continue;
            if (layer == "services" && !engine_may.count(to)) edges.push_back({rel.string(), "services/" + to});
            if (layer == "commands") edges.push_back({rel.string(), "commands/" + to});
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
    // The same include in every spelling g++ takes, and the spellings that
    // stay inside the layer or reach a system header.
    write(root / "vault/angled.cpp", "#include <audit/seal.h>\n#include <vector>\n");
    write(root / "vault/upward.cpp", "#include \"../audit/seal.h\"\n#include \"./vault_layout.h\"\n");
    write(root / "vault/beside.cpp", "#include \"vault_layout.h\"\n#include \"../vault/vault_layout.cpp\"\n");
    write(root / "bridge/x.cpp", "  #  include \"commands/register_all.h\"\n");
    write(root / "shell/any.cpp", "#include \"commands/register_all.h\"\n");
    write(root / "main.cpp", "#include \"shell/window.h\"\n");
    // A folder the map does not name is wrong whatever it includes.
    write(root / "helpers/strings.cpp", "#include \"util/utf8.h\"\n");
    const auto edges = forbidden_edges(root);
    fs::remove_all(root);
    std::set<std::string> seen;
    for (const auto& e : edges) seen.insert(e.file + ">" + e.included);
    EXPECT_EQ(seen,
              (std::set<std::string>{"vault/bad.cpp>audit", "vault/angled.cpp>audit", "vault/upward.cpp>audit",
                                     "bridge/x.cpp>commands", "helpers/strings.cpp>helpers (not in the layer table)"}));
}

// What is wrong with a table of layers or engines: a row that reaches
// itself, or a name used that has no row.
std::vector<std::string> faults_of(const std::map<std::string, Layers>& table) {
    std::vector<std::string> faults;
    for (const auto& [name, uses] : table) {
        if (reachable(table, name).count(name)) faults.push_back(name + " reaches itself");
        for (const auto& used : uses)
            if (!table.count(used)) faults.push_back(name + " uses " + used + ", not in the table");
    }
    return faults;
}

// The map is read, whole, and both of its tables are one-way.
TEST(Layering, TheMapsTablesAreReadAndOneWay) {
    const auto layers = allowed_includes();
    const auto engines = engine_uses();
    EXPECT_EQ(layers.size(), 12u);
    EXPECT_EQ(layers.at("workspace"), (Layers{"util", "records", "vault", "audit", "platform", "secrets", "app"}));
    EXPECT_TRUE(layers.at("util").empty());
    EXPECT_FALSE(layers.count("shell"));
    EXPECT_EQ(engines.size(), 17u);
    EXPECT_EQ(engines.at("rag"), (Layers{"document_readers", "ai_runtime"}));
    EXPECT_TRUE(engines.at("updater").empty());
    EXPECT_EQ(faults_of(layers), std::vector<std::string>{});
    EXPECT_EQ(faults_of(engines), std::vector<std::string>{});
}

TEST(Layering, AWrongEdgeInTheMapIsFound) {
    const std::string map =
        "# x\n\n## Engines\n\nWords.\n\n| engine | may use |\n|---|---|\n| a | b |\n| b, `c` | a |\n| d | e |\n\n"
        "| other | table |\n|---|---|\n| z | z |\n";
    const auto table = table_of(map, "## Engines");
    EXPECT_EQ(table.size(), 4u);  // a, b, c, d: the table after it is not read
    EXPECT_EQ(table.at("c"), Layers{"a"});
    EXPECT_EQ(faults_of(table),
              (std::vector<std::string>{"a reaches itself", "b reaches itself", "d uses e, not in the table"}));
}

TEST(Layering, AnEngineOutsideItsChainIsFound) {
    const fs::path root = fs::temp_directory_path() / ("layering-engines-" + std::to_string(::getpid()));
    // Allowed: a direct use, a use further down the chain, the engine's own files.
    write(root / "services/external_chat/turn.cpp",
          "#include \"services/external_chat/turn.h\"\n#include \"services/external_http/client.h\"\n"
          "#include \"services/provider_keys/manifest.h\"\n#include \"util/http.h\"\n");
    write(root / "services/privacy_filter/x.cpp", "#include \"services/model_store/store.h\"\n");
    // Wrong: up the chain, across chains, an engine the table does not know.
    write(root / "services/provider_keys/bad.cpp", "#include \"services/external_http/client.h\"\n");
    write(root / "services/pdf/bad.cpp", "#include \"services/rag/query.h\"\n");
    write(root / "services/hf_hub/bad.cpp", "#include \"services/privacy_filter_sidecar/ipc.h\"\n");
    write(root / "services/new_engine/a.cpp", "#include \"util/files.h\"\n");
    write(root / "services/model_store/pull.cpp", "#include \"services/host_registries.h\"\n");
    const auto edges = forbidden_edges(root);
    fs::remove_all(root);
    std::set<std::string> seen;
    for (const auto& e : edges) seen.insert(e.file + ">" + e.included);
    EXPECT_EQ(seen, (std::set<std::string>{"services/provider_keys/bad.cpp>services/external_http",
                                           "services/pdf/bad.cpp>services/rag",
                                           "services/hf_hub/bad.cpp>services/privacy_filter_sidecar",
                                           "services/new_engine/a.cpp>services/new_engine (not in the engine table)",
                                           "services/model_store/pull.cpp>services/host_registries.h"}));
}

TEST(Layering, ACommandFamilyIncludingAnotherIsFound) {
    const fs::path root = fs::temp_directory_path() / ("layering-commands-" + std::to_string(::getpid()));
    write(root / "commands/register_all.cpp",
          "#include \"commands/sessions/sessions_commands.h\"\n#include \"commands/vault/vault_commands.h\"\n");
    write(root / "commands/sessions/sessions.cpp",
          "#include \"commands/sessions/sessions_commands.h\"\n#include "
          "\"services/export_renderer/session_exports.h\"\n");
    write(root / "commands/exports/bad.cpp", "#include \"commands/sessions/sessions_commands.h\"\n");
    const auto edges = forbidden_edges(root);
    fs::remove_all(root);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].file + ">" + edges[0].included, "commands/exports/bad.cpp>commands/sessions");
}

}  // namespace
