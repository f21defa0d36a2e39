// The child of the audit crash test: seals once, then seals again with one
// fault point armed. At that point it tells its parent (one byte on standard
// output) and waits to be killed.
//   audit_crash_child DATA_DIR FAULT_POINT
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audit/seal.h"
#include "util/fault_point.h"

namespace {
std::string g_armed;
}

namespace ormalux {
void fault_point(std::string_view name) {
    if (name != g_armed) return;
    (void)::write(1, "!", 1);
    for (;;) ::pause();
}
}  // namespace ormalux

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!ormalux::audit::seal_audit_event(argv[1], {"audit.crash.first"})) return 3;
    g_armed = argv[2];
    if (!ormalux::audit::seal_audit_event(argv[1], {"audit.crash.cut_off"})) return 4;
    return 0;
}
