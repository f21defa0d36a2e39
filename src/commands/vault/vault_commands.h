#pragma once
#include "app/endpoints.h"
// The page's commands of the audit vault: sealing, verification, chain and
// metadata readers, date lists, the folder reveal and sealed exchanges.
namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::vault {

void register_vault_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::vault
