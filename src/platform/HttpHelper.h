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
// appear in its arguments or environment. A request on its own gets a helper of its own, whose
// input ends with its call. Requests made while a batch() hold lives share one helper, started
// by the first of them: it performs each call as it arrives, all at once, and exits once the hold
// is released and every answer is out, so a refresh pays for one start, not one a provider. The
// helper dies with the thread that started it (the client's own, which lives as long as the
// helper), and is killed when a request outlives its timeout by the margin. A helper that cannot
// start, crashes, is killed or answers nonsense makes a transport failure of every request it
// has not answered.
namespace HttpHelper {
inline constexpr const char* kSwitch = "--http-helper";
// Time for the helper to start, load libcurl and answer, beyond the request's own timeout.
inline constexpr std::chrono::milliseconds kDefaultMargin{3000};

// A client that starts `executable` with kSwitch for every request or batch. The default is the running
// program's own file, the same even after an update replaced the one on disk.
std::shared_ptr<HttpClient> client(std::filesystem::path executable = "/proc/self/exe",
                                   std::chrono::milliseconds margin = kDefaultMargin);

// The helper's side: reads calls from `in` until it ends, performs each with `performer` as soon as
// it has arrived (on a thread of its own, so that a slow one holds up no other) and writes each
// answer to `out` when it is ready. The process status: 0 when every call was answered.
int serve(int in, int out, HttpClient& performer);
} // namespace HttpHelper
