#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "providers/ProviderEntry.h"

namespace ProviderRegistry {
// Every provider, in display order.
const std::vector<ProviderEntry>& all();
// The entry of an identifier; null for an unknown one.
const ProviderEntry* find(const std::string& id);
// The short name of an identifier, the identifier itself when unknown.
std::string shortName(const std::string& id);

// The preference that hides a provider: "hideProvider.<id>", true to hide. A hidden provider is
// not asked at all, so it reads nothing and requests nothing.
std::string hiddenKey(const std::string& id);
bool isShown(const std::string& id);

// One provider object per entry, in display order; a hidden one answers nothing while hidden.
std::vector<std::shared_ptr<UsageProvider>> makeProviders(const PlatformServices& services);
} // namespace ProviderRegistry
