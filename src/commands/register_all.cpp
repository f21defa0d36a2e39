#include "commands/register_all.h"

#include "bridge/dispatcher.h"
#include "commands/shell/vitals.h"

namespace ormalux {

// One line per family: its register function, declared in the family's header.
void register_all_commands(bridge::Dispatcher& dispatcher) {
    register_vitals_commands(dispatcher);
}

}  // namespace ormalux
