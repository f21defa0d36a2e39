/*
 * Hands a folder or a link to the desktop by starting a helper program and returning at once. Both
 * ways try gio first and turn to xdg-open only when gio could not be started; a gio that starts
 * and then fails goes unnoticed. Tests can replace the folder opener, while links go to the real
 * programs regardless.
 */
#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "util/files.h"
#include "util/sys.h"

extern char** environ;

namespace ormalux::platform {
namespace {

// Starts `argv` found through PATH; the child is reaped by a detached thread
// so that no zombie stays behind while the caller does not wait.
Status<> spawn_detached(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers refer into args, which must stay unchanged until the spawn call returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 puts the helper in a new process group of its own, so signals sent to ours do not
    // reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return err(sys::errno_text(rc));
    std::thread([pid] {
        int status = 0;
        sys::retry([&] { return ::waitpid(pid, &status, 0); });
    }).detach();
    return ok_status();
}

class DesktopOpener : public FolderOpener {
public:
    Status<> reveal_folder(const std::filesystem::path& folder) override {
        auto started = spawn_detached({"gio", "open", folder.string()});
        if (started) return started;
        return spawn_detached({"xdg-open", folder.string()});
    }
};

std::atomic<FolderOpener*> g_test_opener{nullptr};

}  // namespace

FolderOpener& folder_opener() {
    // The pointer is borrowed: a test must keep its opener alive while it is installed or in use.
    if (FolderOpener* o = g_test_opener.load()) return *o;
    static DesktopOpener desktop;
    return desktop;
}

void set_folder_opener_for_tests(FolderOpener* opener) { g_test_opener.store(opener); }

Status<> open_link(std::string_view link) {
    auto started = spawn_detached({"gio", "open", std::string(link)});
    if (started) return started;
    return spawn_detached({"xdg-open", std::string(link)});
}

}  // namespace ormalux::platform
