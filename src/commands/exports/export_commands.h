#pragma once
// The export commands of the page that are not transcript exports: the
// legal documents' paths and the audit-vault exports, which ask for their
// destination through the host's save dialog.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::exports {

void register_exports_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::exports
