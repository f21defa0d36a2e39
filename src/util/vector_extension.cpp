#include "util/vector_extension.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <mutex>

namespace ormalux {
namespace {
std::mutex g_registration_mu;
bool g_registered = false;  // guarded by g_registration_mu
}  // namespace

Result<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return err("cannot find the executable: " + ec.message());
    return exe.parent_path();
}

Status<> register_vector_extension() {
    ORMA_ASSIGN_OR_RETURN(auto dir, executable_dir());
    return register_vector_extension_from(dir / kVectorExtensionFile);
}

Status<> register_vector_extension_from(const std::filesystem::path& library) {
    std::lock_guard lock(g_registration_mu);
    if (g_registered) return ok_status();
    // An absolute path, so that no search path can substitute another library.
    if (!library.is_absolute()) return err("the vector extension path must be absolute: " + library.string());
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return err(std::string("cannot load the vector extension: ") + (why ? why : library.c_str()));
    }
    void* init = ::dlsym(handle, "sqlite3_vec_init");
    if (!init) {
        ::dlclose(handle);
        return err("the vector extension " + library.string() + " has no sqlite3_vec_init");
    }
    // The library stays loaded for the life of the process: every later
    // connection calls into it.
    int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(init));
    if (rc != SQLITE_OK) return err(std::string("sqlite3_auto_extension failed: ") + sqlite3_errstr(rc));
    g_registered = true;
    return ok_status();
}

}  // namespace ormalux
