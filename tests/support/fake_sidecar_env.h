#pragma once
// A data folder and a resource folder whose sidecar/sidecar.py is the fake
// sidecar (tests/fakes/fake_sidecar.py), run by /usr/bin/python3. The fake's
// switches go to <data>/sidecar/fake-sidecar.json before it starts.
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "records/json/parse.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "services/privacy_filter_sidecar/sidecar_process.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::testing {

class FakeSidecarEnv {
public:
    FakeSidecarEnv() : app_(dir_ / "data", dir_ / "resources") {
        std::filesystem::create_directories(dir_ / "resources" / "sidecar");
        std::filesystem::create_symlink(std::filesystem::path(ORMALUX_SOURCE_DIR) / "tests/fakes/fake_sidecar.py",
                                        dir_ / "resources" / "sidecar" / "sidecar.py");
        std::filesystem::create_directories(work_dir());
        const char* old = std::getenv("ORMA_SIDECAR_PYTHON");
        if (old) saved_python_ = old;
        ::setenv("ORMA_SIDECAR_PYTHON", "/usr/bin/python3", 1);
    }
    ~FakeSidecarEnv() {
        // Nothing a recorded fake started may outlive the test (failed starts
        // are killed by the start path itself).
        if (auto p = registry().recorded()) {
            (void)p->child.kill_tree();
            p->child.wait_exit(std::chrono::seconds(2));
        }
        if (saved_python_)
            ::setenv("ORMA_SIDECAR_PYTHON", saved_python_->c_str(), 1);
        else
            ::unsetenv("ORMA_SIDECAR_PYTHON");
    }

    RecordingAppHandle& app() { return app_; }
    services::privacy_filter_sidecar::SidecarRegistry& registry() { return app_.registries().sidecar; }
    std::filesystem::path work_dir() const { return dir_ / "data" / "sidecar"; }
    std::filesystem::path path(const std::string& rel) const { return dir_ / rel; }

    // The fake's switches, as JSON text.
    void configure(const std::string& json_text) { std::ofstream(work_dir() / "fake-sidecar.json") << json_text; }

    services::privacy_filter_sidecar::SidecarLocation location() {
        auto where = services::privacy_filter_sidecar::locate_sidecar_script(app_);
        return where ? *where : services::privacy_filter_sidecar::SidecarLocation{};
    }

    // Starts the fake through the registry's start path.
    Result<uint16_t> start(std::chrono::milliseconds greeting_limit = std::chrono::seconds(10)) {
        return services::privacy_filter_sidecar::ensure_sidecar_running(registry(), location(), {greeting_limit});
    }

    // A pid the fake wrote to its work folder (fake.pid, grandchild.pid),
    // waiting for the file up to `limit` (0: only a file already there).
    std::optional<pid_t> read_pid(const std::string& file,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::ifstream in(work_dir() / file);
            long pid = 0;
            if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    TempDir dir_;
    RecordingAppHandle app_;
    std::optional<std::string> saved_python_;
};

// Whether /proc still shows `pid` as a process that is not a zombie.
inline bool process_running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits up to `limit` until /proc no longer lists `pid` at all.
inline bool gone_from_proc(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace ormalux::testing
