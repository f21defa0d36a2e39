// The self-update's verify and unpack of a 280 MiB signed package, with the
// process's peak resident size above what it held before each run: the
// install (verify piece by piece, unpack from the file) beside the whole-copy
// way (the package read into memory, verified and unpacked from there), in
// the same run. The goal: the install stays under 40 MB above idle.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/fake_update_service.h"
#include "services/updater/minisign.h"
#include "services/updater/tar_unpack.h"
#include "services/updater/updater.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace {

using namespace ormalux;
using namespace ormalux::services::updater;
namespace fs = std::filesystem;

constexpr uint64_t kPackageBytes = 280ull << 20;

// Resident and peak resident size in KiB, from /proc/self/status.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// Starts the peak resident size anew at the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Package {
    testing::TempDir dir;
    testing::ReleaseKey key{dir / "k"};
    fs::path file = dir / "pkg.tar";
    AvailableUpdate update;
    UpdateSettings settings;
    bool ok = false;

    Package() {
        // One large program file of noise: what a release mostly is.
        fs::create_directories(dir / "src");
        std::string cmd = "head -c " + std::to_string(kPackageBytes) + " /dev/urandom > '" +
                          (dir / "src" / "ormalux").string() + "' && tar --format=ustar -cf '" + file.string() +
                          "' -C '" + (dir / "src").string() + "' ormalux";
        if (std::system(cmd.c_str()) != 0 || !key.ok()) return;
        fs::remove(dir / "src" / "ormalux");
        update.version = "9.0.0";
        std::string sig_cmd = "minisign -S -s '" + (dir / "k" / "k.key").string() + "' -m '" + file.string() +
                              "' -t '" + release_comment("9.0.0") + "' >/dev/null 2>&1";
        if (std::system(sig_cmd.c_str()) != 0) return;
        auto sig = read_file(file.string() + ".minisig");
        if (!sig) return;
        update.package.signature = *sig;
        settings.public_key = key.public_key_text();
        settings.current_version = "1.0.0";
        ok = true;
    }
};

Package& package() {
    static Package* p = new Package();
    return *p;
}

long install_kib = -1, whole_copy_kib = -1;

void BM_InstallFromTheFile(benchmark::State& state) {
    Package& p = package();
    if (!p.ok) return state.SkipWithError("could not make the signed package");
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempDir root;
        p.settings.install_root = root.path();
        reset_peak();
        long idle = status_kib("VmRSS:");
        state.ResumeTiming();
        auto installed = install_update(p.settings, p.update, p.file);
        state.PauseTiming();
        install_kib = status_kib("VmHWM:") - idle;
        if (!installed) return state.SkipWithError(installed.error().c_str());
        state.ResumeTiming();
    }
}

void BM_WholeCopy(benchmark::State& state) {
    Package& p = package();
    if (!p.ok) return state.SkipWithError("could not make the signed package");
    auto key = parse_minisign_public_key(p.settings.public_key).value();
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempDir root;
        reset_peak();
        long idle = status_kib("VmRSS:");
        state.ResumeTiming();
        {
            auto bytes = read_file(p.file);
            auto verified = verify_minisign(key, p.update.package.signature, *bytes);
            auto unpacked = unpack_tar(*bytes, root.path());
            if (!verified || !unpacked) return state.SkipWithError("the whole-copy way failed");
            state.PauseTiming();
            whole_copy_kib = status_kib("VmHWM:") - idle;
            state.ResumeTiming();
        }
    }
}

BENCHMARK(BM_InstallFromTheFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeCopy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("update_bench: peak above idle for a %llu MiB package: install %ld KiB, whole copy %ld KiB\n",
                static_cast<unsigned long long>(kPackageBytes >> 20), install_kib, whole_copy_kib);
    return 0;
}
