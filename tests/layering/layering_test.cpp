// The folders of src/ are layers: a file may include only its own layer and
// the layers below it. A reversed arrow here is a cycle waiting to happen, so
// the suite fails on it instead of a reviewer having to spot it.
//
// | layer (src/…)                    | may include                                    |
// |----------------------------------|------------------------------------------------|
// | util                             | —                                              |
// | records                          | util                                           |
// | app, platform, secrets           | util, records                                  |
// | vault                            | util, records, platform                        |
// | audit (chain, seal, rollover)    | util, records, vault, platform                 |
// | interaction_log                  | util, records, vault, platform                 |
// | workspace                        | util, records, vault, audit, platform, secrets, app |
// | services                         | everything above                               |
// | bridge                           | util, records, app                             |
// | commands                         | everything above, bridge                       |
// | page, tools, shell, host         | everything                                     |
//
// app/ and bridge/ name the host's registries only by a forward declaration:
// the struct (services/host_registries.h) holds every engine's registry, so
// it sits at the top of services/, and the hosts that build it live above
// (shell/, host/ for the headless one, tests/support/).
//
// Inside services/, an engine uses only the engines its row names and what
// those may use in turn (one-way chains; an engine not in the table is an
// error, so a new one takes its place here). The files at the top of
// services/ are no engine: any engine may include them.
//
// | engine                 | may use                 |
// |------------------------|-------------------------|
// | external_chat          | external_http           |
// | external_search        | external_http           |
// | external_http          | provider_keys           |
// | export_renderer        | pdf                     |
// | privacy_filter         | privacy_filter_sidecar  |
// | privacy_filter_sidecar | hf_hub                  |
// | hf_hub                 | model_store             |
// | model_store            | ai_runtime              |
// | rag                    | document_readers, ai_runtime |
// | inference_gateway      | ai_runtime              |
// | lifecycle              | ai_runtime              |
// | ai_runtime, document_readers, pdf, provider_keys, system, updater | — |
//
// Inside commands/, one family never includes another; only the files at the
// top of commands/ (register_all) see every family.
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
// shell, host, and the entry files at the top of src/) may include everything.
std::map<std::string, Layers> allowed_includes() {
    const Layers base{"util", "records"};
    const Layers below_services{"util",  "records", "app",       "platform",       "secrets",
                                "vault", "audit",   "workspace", "interaction_log"};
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
        {"interaction_log", {"util", "records", "vault", "platform"}},
        {"workspace", {"util", "records", "vault", "audit", "platform", "secrets", "app"}},
        {"services", below_services},
        {"bridge", {"util", "records", "app"}},
        {"commands", commands},
    };
}

// The engines of services/ each engine may use directly; what those may use
// is allowed too.
std::map<std::string, Layers> engine_uses() {
    return {
        {"ai_runtime", {}},
        {"document_readers", {}},
        {"export_renderer", {"pdf"}},
        {"external_chat", {"external_http"}},
        {"external_http", {"provider_keys"}},
        {"external_search", {"external_http"}},
        {"hf_hub", {"model_store"}},
        {"inference_gateway", {"ai_runtime"}},
        {"lifecycle", {"ai_runtime"}},
        {"model_store", {"ai_runtime"}},
        {"pdf", {}},
        {"privacy_filter", {"privacy_filter_sidecar"}},
        {"privacy_filter_sidecar", {"hf_hub"}},
        {"provider_keys", {}},
        {"rag", {"ai_runtime", "document_readers"}},
        {"system", {}},
        {"updater", {}},
    };
}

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

// Every `#include "<layer>/…"` of `root` whose layer the table forbids.
std::vector<Edge> forbidden_edges(const fs::path& root) {
    const auto allowed = allowed_includes();
    const auto engines = engine_uses();
    const std::regex include(R"re(^\s*#\s*include\s*"(([A-Za-z0-9_]+)/[^"]*)")re");
    std::vector<Edge> edges;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), root);
        if (std::distance(rel.begin(), rel.end()) < 2) continue;
        const std::string layer = rel.begin()->string();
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
            const std::string target = m[2];
            if (target != layer) {
                if (!rule->second.count(target)) edges.push_back({rel.string(), target});
                continue;
            }
            // Within one layer: engine to engine along the table, and no
            // command family into another.
            const std::string to = second_folder(fs::path(m[1].str()));
            if (folder.empty() || to.empty() || to == folder) continue;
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
    write(root / "bridge/x.cpp", "  #  include \"commands/register_all.h\"\n");
    write(root / "shell/any.cpp", "#include \"commands/register_all.h\"\n");
    const auto edges = forbidden_edges(root);
    fs::remove_all(root);
    ASSERT_EQ(edges.size(), 2u);
    std::set<std::string> seen{edges[0].file + ">" + edges[0].included, edges[1].file + ">" + edges[1].included};
    EXPECT_EQ(seen, (std::set<std::string>{"vault/bad.cpp>audit", "bridge/x.cpp>commands"}));
}

TEST(Layering, TheEngineTableIsOneWay) {
    const auto table = engine_uses();
    for (const auto& [engine, uses] : table) {
        EXPECT_FALSE(reachable(table, engine).count(engine)) << engine << " reaches itself";
        for (const auto& used : uses)
            EXPECT_TRUE(table.count(used)) << engine << " uses " << used << ", not in the table";
    }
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
    const auto edges = forbidden_edges(root);
    fs::remove_all(root);
    std::set<std::string> seen;
    for (const auto& e : edges) seen.insert(e.file + ">" + e.included);
    EXPECT_EQ(seen, (std::set<std::string>{"services/provider_keys/bad.cpp>services/external_http",
                                           "services/pdf/bad.cpp>services/rag",
                                           "services/hf_hub/bad.cpp>services/privacy_filter_sidecar",
                                           "services/new_engine/a.cpp>services/new_engine (not in the engine table)"}));
}

TEST(Layering, ACommandFamilyIncludingAnotherIsFound) {
    const fs::path root = fs::temp_directory_path() / ("layering-commands-" + std::to_string(::getpid()));
    write(root / "commands/register_all.cpp",
          "#include \"commands/sessions/sessions_commands.h\"\n#include \"commands/vault/vault_commands.h\"\n");
    write(root / "commands/sessions/sessions.cpp",
          "#include \"commands/sessions/sessions_commands.h\"\n#include \"services/export_renderer/session_exports.h\"\n");
    write(root / "commands/exports/bad.cpp", "#include \"commands/sessions/sessions_commands.h\"\n");
    const auto edges = forbidden_edges(root);
    fs::remove_all(root);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].file + ">" + edges[0].included, "commands/exports/bad.cpp>commands/sessions");
}

}  // namespace
