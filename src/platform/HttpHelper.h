#pragma once
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/HttpClient.h"

// Requests in a short-lived process of the program's own executable. The resident tray
// application makes a few requests every few minutes; running each in a helper keeps libcurl and
// its TLS stack out of the resident process, lets a request that hangs be killed, and keeps a
// crash in those libraries from taking the tray down.
//
// The call (URL, headers, timeout, where a download goes) reaches the helper through a pipe on its
// standard input and the answer comes back through its standard output (HttpWire.h): tokens never
// appear in its arguments or environment. The helper dies with the thread that started it, and is
// killed when it outlives the request's timeout by the margin. A helper that cannot start,
// crashes, is killed or answers nonsense makes a transport failure.
namespace HttpHelper {
inline constexpr const char* kSwitch = "--http-helper";
// Time for the helper to start, load libcurl and answer, beyond the request's own timeout.
inline constexpr std::chrono::milliseconds kDefaultMargin{3000};

// A client that starts `executable` with kSwitch for every request. The default is the running
// program's own file, the same even after an update replaced the one on disk.
std::shared_ptr<HttpClient> client(std::filesystem::path executable = "/proc/self/exe",
                                   std::chrono::milliseconds margin = kDefaultMargin);

// The helper's side: reads one call from `in` to its end, performs it with `performer` and writes
// the answer to `out`. The process status: 0 when an answer was written.
int serve(int in, int out, HttpClient& performer);
} // namespace HttpHelper
