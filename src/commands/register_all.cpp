#include "commands/register_all.h"

#include "bridge/dispatcher.h"

namespace ormalux {

// One line per family: its register function, declared in the family's header.
void register_all_commands(bridge::Dispatcher& dispatcher) {
}

}  // namespace ormalux
