#pragma once
#include <string>

// Service bases, replaceable for tests (each provider's base and its variable are in its
// registry entry). A replacement over plain http is honoured only for a
// loopback host; anything else falls back to the built-in base.
namespace Endpoints {
// The base from `envName` when acceptable, without a trailing slash, else `builtIn`.
std::string resolve(const char* envName, const std::string& builtIn);
bool isLoopbackHttp(const std::string& url);
} // namespace Endpoints
