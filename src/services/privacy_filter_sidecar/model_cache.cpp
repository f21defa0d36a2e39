/*
 * Answers from the file system alone whether the sidecar's components are there, and removes one
 * model's folder on request. Status and deletion both resolve the hub folder first and build the
 * same `models--<repo>` name from the header's constants, so they speak of the same folder.
 * Looking turns failures into absence, while deletion returns an unresolved hub folder or a failed
 * removal as an error.
 */
#include "services/privacy_filter_sidecar/model_cache.h"

#include <cstdlib>

#include "services/hf_hub/cache.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::privacy_filter_sidecar {
namespace fs = std::filesystem;

namespace {

// The value of an environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

bool presidio_present() {
    auto python = env_text("ORMA_SIDECAR_PYTHON");
    if (!python) return false;
    // Two steps up from the interpreter is the venv: `/opt/v/bin/python3` gives `/opt/v`. Links
    // are not resolved, since a venv's python3 is often a link to an interpreter outside it. A
    // bare `python3` gives an empty path, which reads as absent.
    fs::path venv = fs::path(*python).parent_path().parent_path();
    if (venv.empty()) return false;
    std::error_code ec;
    for (fs::directory_iterator it(venv / "lib", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("python3", 0) != 0) continue;
        // Has its own error code, so that a failed look at one python3 folder does not end the
        // search of the others.
        std::error_code pec;
        if (fs::is_directory(it->path() / "site-packages" / "presidio_analyzer", pec)) return true;
    }
    return false;
}

}  // namespace

// The model store's downloads and the sidecar's models share one hub folder.
std::optional<fs::path> sidecar_hf_hub_dir() { return services::hf_hub::hub_cache_dir(); }

bool hf_model_snapshot_present(const fs::path& hub, std::string_view repo) {
    fs::path snapshots = hub / ("models--" + std::string(repo)) / "snapshots";
    std::error_code ec;
    fs::directory_iterator it(snapshots, ec);
    return !ec && it != fs::directory_iterator();
}

records::SidecarCacheStatus sidecar_cache_status() {
    records::SidecarCacheStatus s;
    if (auto hub = sidecar_hf_hub_dir()) {
        s.gliner = hf_model_snapshot_present(*hub, kGlinerRepo);
        s.deberta = hf_model_snapshot_present(*hub, kDebertaRepo);
    }
    s.presidio = presidio_present();
    return s;
}

Status<> delete_sidecar_cache(std::string_view target) {
    auto hub = sidecar_hf_hub_dir();
    if (!hub) return err(std::string("HF_HOME not resolvable"));
    const char* repo = nullptr;
    if (target == "gliner")
        repo = kGlinerRepo;
    else if (target == "deberta")
        repo = kDebertaRepo;
    else if (target == "presidio")
        return err(std::string("presidio is a pip package; uninstall via pip, not this command"));
    else
        return err("unknown sidecar target: " + echoed_argument(target));
    fs::path folder = *hub / ("models--" + std::string(repo));
    std::error_code ec;
    // Looks at the link itself: a dangling link in the folder's place still counts as present and
    // goes on to the removal.
    if (!fs::exists(fs::symlink_status(folder, ec))) return ok_status();
    // remove_all does not follow symbolic links out of the folder.
    fs::remove_all(folder, ec);
    if (ec) return err("delete " + folder.string() + ": " + ec.message());
    return ok_status();
}

}  // namespace ormalux::services::privacy_filter_sidecar
