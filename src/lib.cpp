#include "lib.h"

#include <cstdio>
#include <memory>

#include "app/registries.h"
#include "util/vector_extension.h"

namespace ormalux {

int run(int argc, char** argv) {
    // Every SQLite connection opened from here on has the vec0 module. Without
    // it only the corpus databases fail, so the program goes on.
    if (auto r = register_vector_extension(); !r) {
        std::fprintf(stderr, "[startup] vector extension not registered (non-fatal): %s\n", r.error().c_str());
    }
    // The shared registries, created empty in their fixed order; the host hands
    // them to the commands.
    auto registries = std::make_unique<Registries>();
    std::fputs("[ormalux] the window is not built yet; start-up steps done\n", stdout);
    return 0;
}

}  // namespace ormalux
