#include "providers/ProviderRegistry.h"

#include <algorithm>

#include "claude/ClaudeProvider.h"
#include "codex/CodexProvider.h"
#include "core/Prefs.h"
#include "gemini/GeminiProvider.h"
#include "platform/Endpoints.h"

namespace {
// Asks its provider only while the user shows it.
class ShownProvider final : public UsageProvider {
public:
    explicit ShownProvider(std::shared_ptr<UsageProvider> inner) : inner_(std::move(inner)) {}
    std::string id() const override { return inner_->id(); }
    std::string displayName() const override { return inner_->displayName(); }
    std::vector<ProviderStatus> fetchAll() override {
        if (!ProviderRegistry::isShown(inner_->id()))
            return {};
        return inner_->fetchAll();
    }
    void forgetRecentAnswers() override { inner_->forgetRecentAnswers(); }

private:
    std::shared_ptr<UsageProvider> inner_;
};
} // namespace

const std::vector<ProviderEntry>& ProviderRegistry::all() {
    // Display order.
    static const std::vector<ProviderEntry> entries = {
        CodexProvider::registryEntry(),
        ClaudeProvider::registryEntry(),
        GeminiProvider::registryEntry(),
    };
    return entries;
}

const ProviderEntry* ProviderRegistry::find(const std::string& id) {
    const auto& entries = all();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const ProviderEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}

std::string ProviderRegistry::shortName(const std::string& id) {
    const ProviderEntry* entry = find(id);
    return entry ? entry->shortName : id;
}

std::string ProviderRegistry::hiddenKey(const std::string& id) { return "hideProvider." + id; }

bool ProviderRegistry::isShown(const std::string& id) { return !Prefs::boolean(hiddenKey(id)); }

std::vector<std::shared_ptr<UsageProvider>> ProviderRegistry::makeProviders(const PlatformServices& services) {
    std::vector<std::shared_ptr<UsageProvider>> providers;
    for (const auto& entry : all())
        providers.push_back(std::make_shared<ShownProvider>(entry.make(services)));
    return providers;
}
