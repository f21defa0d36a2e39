// The program with the real page, for the page's end-to-end journeys only:
// "--test-control" lets the journey drive the window through standard input
// (page scripts and snapshots; WebKit's own WebDriver does not attach on this
// machine) and "--test-endpoints=FILE" points the core at the test's loopback
// fakes (a JSON object whose members name Endpoints fields) and
// "--test-update-ca=FILE" is the CA of the test's release-service fake;
// "--test-stage-marks" keeps each token's stage stamps in the page (the page
// benchmark, bench/page). The program itself (src/main.cpp) has none of them.
#include <cstdio>
#include <cstring>
#include <string>

#include "lib.h"
#include "records/json/parse.h"
#include "shell/gtk_shell.h"
#include "shell/page_files.h"
#include "util/files.h"

namespace {

using namespace ormalux;

bool read_endpoints(const std::string& path, Endpoints& out) {
    auto text = read_file(path);
    if (!text) return false;
    auto v = json::parse(*text);
    if (!v || !v->is_object()) return false;
    std::pair<const char*, std::string*> fields[] = {
        {"runtime", &out.runtime},     {"anthropic_root", &out.anthropic_root},   {"deepseek_root", &out.deepseek_root},
        {"kimi_root", &out.kimi_root}, {"brave_root", &out.brave_root},           {"tavily_root", &out.tavily_root},
        {"hub_root", &out.hub_root},   {"update_endpoint", &out.update_endpoint},
    };
    for (auto& [key, field] : fields)
        if (const json::Value* f = v->find(key); f && f->is_string()) *field = f->as_string();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    gtk::ShellOptions options;
    Endpoints endpoints;
    constexpr std::string_view kEndpoints = "--test-endpoints=";
    constexpr std::string_view kUpdateCa = "--test-update-ca=";
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--test-control") options.test_control = true;
        if (a == "--test-stage-marks") options.stage_marks = true;
        if (a.substr(0, kUpdateCa.size()) == kUpdateCa) options.update_ca_file = a.substr(kUpdateCa.size());
        if (a.substr(0, kEndpoints.size()) == kEndpoints &&
            !read_endpoints(std::string(a.substr(kEndpoints.size())), endpoints)) {
            std::fprintf(stderr, "cannot read the endpoints file %s\n", argv[i] + kEndpoints.size());
            return 2;
        }
    }
    gtk::GtkShell host(argc, argv, endpoints, options);
    return run(host, gtk::page_files(), endpoints);
}
