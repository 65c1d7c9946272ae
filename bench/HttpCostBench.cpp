// The cost of a refresh's requests made through helper processes against the same requests made
// in this process: wall time and CPU time per refresh, medians of many. A refresh is `parallel`
// requests made at once in one batch, as the store asks its providers at once, taking the URLs in
// turn (the providers' hosts differ, so a refresh's requests share no connection). Run by
// bench/http-cost.sh, which provides the TLS servers and the trust in their certificate.
//   http_cost_bench URL[,URL...] GAUGELET_EXECUTABLE [REFRESHES] [PARALLEL]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/HttpHelper.h"

namespace {
double cpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Whether a thread of this process has a child, reaped or not.
bool hasChildren() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        pid_t child = 0;
        if (in >> child)
            return true;
    }
    return false;
}

struct Sample {
    double wallMs = 0;
    double cpuMs = 0; // this process and its finished children
};

// One refresh: `parallel` requests at once; false when one of them failed.
bool refresh(HttpClient& client, const std::vector<std::string>& urls, int parallel, Sample& sample) {
    const double cpu0 = cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<HttpResponse> responses(parallel);
    std::vector<std::thread> threads;
    auto batch = client.batch();
    for (int i = 0; i < parallel; ++i)
        threads.emplace_back([&, i] {
            HttpRequest request;
            request.url = urls[i % urls.size()];
            request.headers = {{"Authorization", "Bearer bench"}, {"Accept", "application/json"}};
            responses[i] = client.get(request);
        });
    for (auto& t : threads)
        t.join();
    batch.reset();
    sample.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // A helper's time counts once it has been reaped, which may follow its last answer.
    while (hasChildren())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    sample.cpuMs = cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN) - cpu0;
    for (const auto& r : responses)
        if (!r.completed || r.status != 200) {
            std::cerr << "a request failed: " << r.status << " " << r.error << "\n";
            return false;
        }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: http_cost_bench URL[,URL...] GAUGELET_EXECUTABLE [REFRESHES] [PARALLEL]\n";
        return 2;
    }
    std::vector<std::string> urls;
    for (std::string rest = argv[1]; !rest.empty();) {
        const size_t comma = rest.find(',');
        urls.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    const int refreshes = argc > 3 ? std::stoi(argv[3]) : 40;
    const int parallel = argc > 4 ? std::stoi(argv[4]) : 2;
    auto inProcess = makeDefaultHttpClient();
    auto helper = HttpHelper::client(argv[2]);

    // Today's client with libcurl already loaded, as it stays after the first refresh.
    Sample warm;
    if (!refresh(*inProcess, urls, parallel, warm) || !refresh(*helper, urls, parallel, warm))
        return 1;
    std::vector<double> wallIn, cpuIn, wallHelper, cpuHelper;
    for (int i = 0; i < refreshes; ++i) { // taken in turns, so that load changes hit both alike
        Sample a, b;
        if (!refresh(*inProcess, urls, parallel, a) || !refresh(*helper, urls, parallel, b))
            return 1;
        wallIn.push_back(a.wallMs);
        cpuIn.push_back(a.cpuMs);
        wallHelper.push_back(b.wallMs);
        cpuHelper.push_back(b.cpuMs);
    }
    const double wi = median(wallIn), wh = median(wallHelper), ci = median(cpuIn), ch = median(cpuHelper);
    std::printf("refreshes: %d, each %d requests at once to %zu servers over loopback TLS (medians)\n", refreshes,
                parallel, urls.size());
    std::printf("in process:  wall %.1f ms, CPU %.1f ms per refresh\n", wi, ci);
    std::printf("in helpers:  wall %.1f ms, CPU %.1f ms per refresh\n", wh, ch);
    std::printf("added by the helpers: wall %.1f ms per refresh (goal < 50 ms), CPU %.1f ms; ratio wall %.2fx, CPU "
                "%.2fx\n",
                wh - wi, ch - ci, wh / wi, ch / ci);
    return 0;
}
