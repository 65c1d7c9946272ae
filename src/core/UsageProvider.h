#pragma once
#include <string>
#include <vector>

#include "core/Models.h"

// One source of usage figures. fetchAll() blocks, never throws, and reports problems inside
// the statuses it returns (state and noteKey); it may run on any thread.
class UsageProvider {
public:
    virtual ~UsageProvider() = default;
    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    virtual std::vector<ProviderStatus> fetchAll() = 0;
    // Run on the main thread when the user asks for a refresh, before any fetch of it starts: a
    // provider that reuses recent answers forgets them so that the fetch asks again.
    virtual void forgetRecentAnswers() {}
};
