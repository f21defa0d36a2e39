#include "services/provider_keys/defaults.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "records/json/record.h"
#include "util/clock.h"
#include "util/files.h"
#include "vault/vault_layout.h"

namespace ormalux::services::provider_keys {
namespace fs = std::filesystem;
using records::ProviderDefaultsEntry;
using records::ProviderDefaultsManifest;

namespace {

constexpr std::string_view kDefaultsName = "provider-defaults-manifest.json";

ProviderDefaultsEntry* find_entry(ProviderDefaultsManifest& m, std::string_view profile) {
    for (auto& e : m.entries)
        if (e.profile_id == profile) return &e;
    return nullptr;
}

ProviderDefaultsEntry& find_or_add_entry(ProviderDefaultsManifest& m, std::string_view profile) {
    if (auto* e = find_entry(m, profile)) return *e;
    m.entries.push_back(ProviderDefaultsEntry{std::string(profile), {}, {}});
    return m.entries.back();
}

// The process-wide cache: loaded once, then the truth until the process ends.
// It remembers the data folder it was loaded from, so a command for another
// folder (only tests have several) loads that one instead.
class DefaultsCache {
public:
    // Runs `work` on the loaded manifest under the lock. With `for_change`, a
    // file that does not parse is set aside before its error is answered.
    template <class F>
    auto with(const fs::path& data_dir, bool for_change, F&& work)
        -> decltype(work(std::declval<ProviderDefaultsManifest&>())) {
        std::lock_guard lock(mu_);
        if (poisoned_) return err("defaults_cache_poisoned");
        try {
            if (!manifest_ || loaded_from_ != data_dir) {
                manifest_.reset();
                auto loaded = load(data_dir, for_change);
                if (!loaded) return err(loaded.take_error());
                manifest_ = std::move(*loaded);
                loaded_from_ = data_dir;
            }
            return work(*manifest_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }
    void reset() {
        std::lock_guard lock(mu_);
        manifest_.reset();
    }

private:
    static Result<ProviderDefaultsManifest> load(const fs::path& data_dir, bool for_change) {
        ORMA_ASSIGN_OR_RETURN(auto path, defaults_manifest_path(data_dir));
        std::error_code ec;
        if (!fs::exists(fs::status(path, ec)) || ec) return ProviderDefaultsManifest{};
        auto bytes = read_file(path);
        if (!bytes) return err("defaults_read_failed:" + bytes.error());
        auto parsed = json::from_text<ProviderDefaultsManifest>(*bytes);
        if (!parsed) {
            if (for_change) {
                // Set aside, never overwritten: the next change starts afresh
                // and the old bytes stay for repair.
                fs::path aside = path;
                aside += ".corrupt-" + std::to_string(now_ms());
                fs::rename(path, aside, ec);
            }
            return err("defaults_parse_failed:" + parsed.error());
        }
        return std::move(*parsed);
    }

    std::mutex mu_;
    std::optional<ProviderDefaultsManifest> manifest_;
    fs::path loaded_from_;
    bool poisoned_ = false;
};

DefaultsCache& cache() {
    static DefaultsCache c;
    return c;
}

// Applies `change` to a copy of the cached manifest, saves the copy, and only
// then makes it the cache: a failed save changes nothing.
template <class F>
Result<ProviderDefaultsEntry> change_defaults(const fs::path& data_dir, std::string_view profile, F&& change) {
    return cache().with(data_dir, true, [&](ProviderDefaultsManifest& cached) -> Result<ProviderDefaultsEntry> {
        ProviderDefaultsManifest next = cached;
        change(next, find_or_add_entry(next, profile));
        ORMA_TRY(save_defaults_manifest(data_dir, next));
        cached = std::move(next);
        return *find_entry(cached, profile);
    });
}

}  // namespace

Result<fs::path> defaults_manifest_path(const fs::path& data_dir) {
    if (data_dir.empty()) return err("appdata_env_var_missing");
    fs::path dir = vault::vault_dir(data_dir);
    std::error_code ec;
    if (!fs::is_directory(fs::status(dir, ec))) {
        create_private_directories(dir, ec);
        if (ec) return err("vault_create_failed:" + ec.message());
    }
    return dir / kDefaultsName;
}

Status<> save_defaults_manifest(const fs::path& data_dir, const ProviderDefaultsManifest& m) {
    ORMA_ASSIGN_OR_RETURN(auto path, defaults_manifest_path(data_dir));
    auto written = write_file_atomic_steps(path, json::write_indented(m));
    if (!written) {
        const AtomicWriteError& e = written.error();
        return err((e.at_rename ? "defaults_rename_failed:" : "defaults_tmp_write_failed:") + e.message);
    }
    return ok_status();
}

Result<ProviderDefaultsEntry> provider_defaults_read(const fs::path& data_dir, std::string_view profile) {
    return cache().with(data_dir, false, [&](ProviderDefaultsManifest& m) -> Result<ProviderDefaultsEntry> {
        if (auto* e = find_entry(m, profile)) return *e;
        return ProviderDefaultsEntry{std::string(profile), {}, {}};
    });
}

Result<ProviderDefaultsEntry> provider_defaults_set_global(const fs::path& data_dir,
                                                           const records::ProviderDefaultsSetGlobalRequest& r) {
    ORMA_ASSIGN_OR_RETURN(auto scoped, records::scoped_global_default_from_request(r));
    return change_defaults(data_dir, r.profile_id, [&](ProviderDefaultsManifest& m, ProviderDefaultsEntry& e) {
        m.schema_version = 2;
        records::apply_scoped_global_default(e.global_default, scoped);
    });
}

Result<ProviderDefaultsEntry> provider_defaults_set_per_provider(
    const fs::path& data_dir, const records::ProviderDefaultsSetPerProviderRequest& r) {
    return change_defaults(data_dir, r.profile_id, [&](ProviderDefaultsManifest&, ProviderDefaultsEntry& e) {
        std::erase_if(e.per_provider,
                      [&](const records::ProviderModelSelection& s) { return s.provider_id == r.provider_id; });
        if (r.model_id) e.per_provider.push_back({r.provider_id, *r.model_id});
    });
}

void reset_defaults_cache_for_tests() { cache().reset(); }

}  // namespace ormalux::services::provider_keys
