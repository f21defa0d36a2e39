#pragma once
// The host's registries, created empty with it and handed to commands by the
// host, never by the page. Each registry is a class of the module whose data
// it holds (the running streams, the pulls, the sidecar), with its lock
// private; the host only keeps one of each for its lifetime, so that two
// hosts (two test handles) never share one. The export destinations are the
// one registry that several modules read, so it is named here.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "app/export_destination.h"

namespace ormalux {

class Registries {
public:
    // This host's registry of type R, created empty on first use.
    template <class R>
    R& get() {
        std::lock_guard lock(mu_);
        std::shared_ptr<void>& slot = slots_[std::type_index(typeid(R))];
        if (!slot) slot = std::make_shared<R>();
        return *static_cast<R*>(slot.get());
    }

    app::ExportDestinations export_destinations;  // what save dialogs returned in this run

private:
    std::mutex mu_;
    std::map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace ormalux
