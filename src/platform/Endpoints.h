#pragma once
#include <string>

// Service bases, replaceable for tests. A replacement over plain http is honoured only for a
// loopback host; anything else falls back to the built-in base.
namespace Endpoints {
std::string chatgptBase();   // GAUGELET_CHATGPT_BASE_URL, else https://chatgpt.com
std::string anthropicBase(); // GAUGELET_ANTHROPIC_BASE_URL, else https://api.anthropic.com

// The base from `envName` when acceptable, without a trailing slash, else `builtIn`.
std::string resolve(const char* envName, const std::string& builtIn);
bool isLoopbackHttp(const std::string& url);
} // namespace Endpoints
