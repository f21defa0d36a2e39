// The folders of src/ are layers: a file may include only its own layer and
// the layers below it, and inside services/ an engine only the engines down
// its chain. A reversed arrow is a cycle waiting to happen, so the suite fails
// on it instead of a reviewer having to spot it. The rules are the tables
// "Core layers" and "Engines" of docs/ARCHITECTURE.md, read from there, so
// the map and the check cannot drift apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/child_process.h"
#include "util/sys.h"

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

// The include path of the build: every -I and -isystem folder that
// compile_commands.json names, so that each file is read as it is compiled.
std::vector<std::string> build_include_flags() {
    std::ifstream in(fs::path(ORMALUX_BINARY_DIR) / "compile_commands.json");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string commands = text.str();
    const std::regex flag(R"re((-I|-isystem )([^ "\\]+))re");
    std::set<std::string> seen;
    std::vector<std::string> flags;
    for (std::sregex_iterator it(commands.begin(), commands.end(), flag), end; it != end; ++it) {
        if (!seen.insert((*it)[0].str()).second) continue;
        if ((*it)[1].str() == "-I") {
            flags.push_back((*it)[0].str());
        } else {
            flags.push_back("-isystem");
            flags.push_back((*it)[2].str());
        }
    }
    return flags;
}

struct Includes {
    std::vector<std::string> files;  // relative to the root; headers outside it left out
    std::string error;               // what the compiler said where it could not read the file
};

// The headers the compiler itself opens as `file`'s own includes: the first
// level of its -H trace, whatever the spelling (a macro, a comment, a line
// continuation, a path that leaves the tree and comes back). A header already
// opened through an earlier include is not opened again and so not listed;
// the tables allow what their rows' rows allow, so that include is checked
// where it was first read.
Includes compiler_includes(const fs::path& root, const fs::path& file, const std::vector<std::string>& flags) {
    std::vector<std::string> argv{"g++", "-std=c++20",        "-E", "-H", "-o", "/dev/null", "-x",
                                  "c++", "-I" + root.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(file.string());
    const auto child = ormalux::testing::spawn_child(argv, {}, true);
    const auto output = ormalux::sys::read_all(child.out);
    ::close(child.out);
    const auto status = ormalux::testing::wait_exit(child.pid, std::chrono::seconds(120));
    Includes includes;
    std::stringstream lines(output ? *output : std::string());
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(". ")) {
            if (line.find("error: ") != std::string::npos) includes.error += line + "\n";
            continue;
        }
        const fs::path header = fs::weakly_canonical(line.substr(2));
        const fs::path rel = header.lexically_relative(root);
        if (!rel.empty() && *rel.begin() != "..") includes.files.push_back(rel.string());
    }
    if (status != 0 && includes.error.empty()) includes.error = "the compiler did not finish\n";
    return includes;
}

// What is wrong with one include of `rel` (in `layer`, under its
// `folder`), or "" where the tables allow it.
std::string fault_of(const std::string& layer, const std::string& folder, const Layers& layer_may,
                     const Layers& engine_may, const fs::path& file) {
    if (std::distance(file.begin(), file.end()) < 2) return "";
    const std::string target = file.begin()->string();
    if (target != layer) return layer_may.count(target) ? "" : target;
    // Within one layer: engine to engine along the table, and no command
    // family into another.
    const std::string to = second_folder(file);
    if (folder.empty() || to == folder) return "";
    // The files at the top of services/ name every engine's registry: an
    // engine is given the registries it uses instead.
    if (layer == "services" && to.empty()) return file.string();
    if (to.empty()) return "";
    if (layer == "services" && !engine_may.count(to)) return "services/" + to;
    if (layer == "commands") return "commands/" + to;
    return "";
}

// Every include of `root` that the table forbids, as the compiler reads it
// with `flags`; every file or folder the table does not name (a new one takes
// its place in the map before it is checked at all); and every file the
// compiler cannot read.
std::vector<Edge> forbidden_edges(const fs::path& given_root, const std::vector<std::string>& flags = {}) {
    const fs::path root = fs::canonical(given_root);
    const auto layers = layer_table();
    const auto allowed = allowed_includes();
    const auto engines = engine_uses();
    std::vector<Edge> edges;
    std::vector<fs::path> checked;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), root);
        const std::string layer = rel.begin()->string();
        if (!layers.count(layer)) {
            edges.push_back({rel.string(), layer + " (not in the layer table)"});
            continue;
        }
        if (!allowed.count(layer)) continue;
        const std::string folder = second_folder(rel);
        if (layer == "services" && !folder.empty() && !engines.count(folder))
            edges.push_back({rel.string(), "services/" + folder + " (not in the engine table)"});
        checked.push_back(rel);
    }
    // The compiler reads the files side by side, a batch as wide as the cores
    // the test may run on.
    const size_t batch = std::max<size_t>(2, ormalux::sys::usable_cores());
    for (size_t first = 0; first < checked.size(); first += batch) {
        const size_t last = std::min(first + batch, checked.size());
        std::vector<std::future<Includes>> reads;
        for (size_t i = first; i < last; ++i)
            reads.push_back(std::async(std::launch::async, compiler_includes, root, root / checked[i], flags));
        for (size_t i = first; i < last; ++i) {
            const fs::path& rel = checked[i];
            const Includes includes = reads[i - first].get();
            if (!includes.error.empty()) edges.push_back({rel.string(), "unreadable: " + includes.error});
            const std::string layer = rel.begin()->string();
            const std::string folder = second_folder(rel);
            const Layers engine_may = layer == "services" ? reachable(engines, folder) : Layers{};
            for (const auto& file : includes.files) {
                const std::string fault = fault_of(layer, folder, allowed.at(layer), engine_may, file);
                if (!fault.empty()) edges.push_back({rel.string(), fault});
            }
        }
    }
    return edges;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A source tree of its own, named src/ as the real one is, holding `files`
// and an empty header at each of `headers`; its forbidden edges, as
// "file>included".
std::set<std::string> edges_of_tree(const std::string& name, const std::map<std::string, std::string>& files,
                                    const std::vector<std::string>& headers) {
    const fs::path root = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid())) / "src";
    for (const auto& header : headers) write(root / header, "#pragma once\n");
    for (const auto& [file, text] : files) write(root / file, text);
    const auto edges = forbidden_edges(root);
    fs::remove_all(root.parent_path());
    std::set<std::string> seen;
    for (const auto& e : edges) seen.insert(e.file + ">" + e.included);
    return seen;
}

TEST(Layering, EveryIncludeOfTheSourceTreeFollowsTheLayerTable) {
    std::ostringstream found;
    for (const auto& e : forbidden_edges(fs::path(ORMALUX_SOURCE_DIR) / "src", build_include_flags()))
        found << e.file << " -> " << e.included << "\n";
    EXPECT_EQ(found.str(), "");
}

TEST(Layering, AReversedArrowIsFoundInEverySpellingTheCompilerTakes) {
    const auto seen =
        edges_of_tree("layering",
                      {
                          {"vault/vault_layout.cpp", "#include \"vault/vault_layout.h\"\n#include \"util/files.h\"\n"},
                          {"vault/bad.cpp", "#include \"audit/seal.h\"\n"},
                          {"vault/angled.cpp", "#include <audit/seal.h>\n#include <vector>\n"},
                          {"vault/upward.cpp", "#include \"../audit/seal.h\"\n#include \"./vault_layout.h\"\n"},
                          {"vault/out_and_back.cpp", "#include \"../../src/audit/seal.h\"\n"},
                          {"vault/macro.cpp", "#define SEAL \"audit/seal.h\"\n#include SEAL\n"},
                          {"vault/comment.cpp", "#include /* the seal */ \"audit/seal.h\"\n"},
                          {"vault/continued.cpp", "#inc\\\nlude \"audit/\\\nseal.h\"\n"},
                          {"vault/beside.cpp", "#include \"vault_layout.h\"\n"},
                          {"bridge/x.cpp", "  #  include \"commands/register_all.h\"\n"},
                          {"shell/any.cpp", "#include \"commands/register_all.h\"\n"},
                          {"main.cpp", "#include \"shell/window.h\"\n"},
                          // A folder, or a file at the top, that the map does not name is
                          // wrong whatever it includes.
                          {"helpers/strings.cpp", "#include \"util/utf8.h\"\n"},
                          {"extra.cpp", "#include \"util/utf8.h\"\n"},
                      },
                      {"vault/vault_layout.h", "util/files.h", "util/utf8.h", "audit/seal.h", "commands/register_all.h",
                       "shell/window.h"});
    EXPECT_EQ(
        seen,
        (std::set<std::string>{
            "vault/bad.cpp>audit", "vault/angled.cpp>audit", "vault/upward.cpp>audit", "vault/out_and_back.cpp>audit",
            "vault/macro.cpp>audit", "vault/comment.cpp>audit", "vault/continued.cpp>audit", "bridge/x.cpp>commands",
            "helpers/strings.cpp>helpers (not in the layer table)", "extra.cpp>extra.cpp (not in the layer table)"}));
}

TEST(Layering, AFileTheCompilerCannotReadIsAFault) {
    const auto seen = edges_of_tree("layering-unreadable", {{"util/a.cpp", "#include \"util/missing.h\"\n"}}, {});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.begin()->starts_with("util/a.cpp>unreadable: ")) << *seen.begin();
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
    const auto seen = edges_of_tree(
        "layering-engines",
        {
            // Allowed: a direct use, a use further down the chain, the engine's own files.
            {"services/external_chat/turn.cpp",
             "#include \"services/external_chat/turn.h\"\n#include \"services/external_http/client.h\"\n"
             "#include \"services/provider_keys/manifest.h\"\n#include \"util/http.h\"\n"},
            {"services/privacy_filter/x.cpp", "#include \"services/model_store/store.h\"\n"},
            // Wrong: up the chain, across chains, an engine the table does not know.
            {"services/provider_keys/bad.cpp", "#include \"services/external_http/client.h\"\n"},
            {"services/pdf/bad.cpp", "#include \"services/rag/query.h\"\n"},
            {"services/hf_hub/bad.cpp", "#include \"services/privacy_filter_sidecar/ipc.h\"\n"},
            {"services/new_engine/a.cpp", "#include \"util/files.h\"\n"},
            {"services/model_store/pull.cpp", "#include \"services/host_registries.h\"\n"},
        },
        {"services/external_chat/turn.h", "services/external_http/client.h", "services/provider_keys/manifest.h",
         "util/http.h", "services/model_store/store.h", "services/rag/query.h", "services/privacy_filter_sidecar/ipc.h",
         "util/files.h", "services/host_registries.h"});
    EXPECT_EQ(seen, (std::set<std::string>{"services/provider_keys/bad.cpp>services/external_http",
                                           "services/pdf/bad.cpp>services/rag",
                                           "services/hf_hub/bad.cpp>services/privacy_filter_sidecar",
                                           "services/new_engine/a.cpp>services/new_engine (not in the engine table)",
                                           "services/model_store/pull.cpp>services/host_registries.h"}));
}

TEST(Layering, ACommandFamilyIncludingAnotherIsFound) {
    const auto seen = edges_of_tree(
        "layering-commands",
        {
            {"commands/register_all.cpp",
             "#include \"commands/sessions/sessions_commands.h\"\n#include \"commands/vault/vault_commands.h\"\n"},
            {"commands/sessions/sessions.cpp",
             "#include \"commands/sessions/sessions_commands.h\"\n#include "
             "\"services/export_renderer/session_exports.h\"\n"},
            {"commands/exports/bad.cpp", "#include \"commands/sessions/sessions_commands.h\"\n"},
        },
        {"commands/sessions/sessions_commands.h", "commands/vault/vault_commands.h",
         "services/export_renderer/session_exports.h"});
    EXPECT_EQ(seen, std::set<std::string>{"commands/exports/bad.cpp>commands/sessions"});
}

}  // namespace
