#include "providers/ProviderEntry.h"

#include "platform/Endpoints.h"

std::string ProviderEntry::base() const { return Endpoints::resolve(baseEnv.c_str(), builtInBase); }
