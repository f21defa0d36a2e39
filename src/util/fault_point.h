#pragma once
// Named points where a test program can stop the process on purpose (a kill
// between two writes, say). They exist only where ORMALUX_FAULT_POINTS is
// defined, which is never the case in the library the program links: the
// crash tests compile the sources they need once more with it, into a helper
// program of their own that defines fault_point().
#include <string_view>

#ifdef ORMALUX_FAULT_POINTS
namespace ormalux {
void fault_point(std::string_view name);
}
#define ORMA_FAULT_POINT(name) ::ormalux::fault_point(name)
#else
#define ORMA_FAULT_POINT(name) ((void)0)
#endif
