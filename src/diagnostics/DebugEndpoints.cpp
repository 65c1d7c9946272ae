#include "diagnostics/DebugEndpoints.h"

#include <ostream>

#include "providers/ProviderRegistry.h"

void DebugEndpoints::run(const std::string& which, const PlatformServices& services, std::ostream& out) {
    for (const auto& entry : ProviderRegistry::all())
        if (which == entry.id || which == "all")
            entry.debugDump(services, out);
    out.flush();
}
