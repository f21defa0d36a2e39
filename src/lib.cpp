#include "lib.h"

#include <cstdio>
#include <memory>

#include "app/registries.h"

namespace ormalux {

int run(int argc, char** argv) {
    auto registries = std::make_unique<Registries>();
    std::fputs("[ormalux] the window is not built yet; start-up steps done\n", stdout);
    return 0;
}

}  // namespace ormalux
