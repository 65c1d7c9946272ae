#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <canberra.h>

#include "core/LazyLibrary.h"
#include "core/SerialWorker.h"
#include "platform/SoundPlayer.h"

namespace {
// libcanberra (and the audio libraries behind it) is opened when the first sound plays: most
// sessions never play one.
struct Canberra {
    decltype(&ca_context_create) context_create = nullptr;
    decltype(&ca_context_destroy) context_destroy = nullptr;
    decltype(&ca_context_change_props) context_change_props = nullptr;
    decltype(&ca_context_play_full) context_play_full = nullptr;
    decltype(&ca_proplist_create) proplist_create = nullptr;
    decltype(&ca_proplist_sets) proplist_sets = nullptr;
    decltype(&ca_proplist_destroy) proplist_destroy = nullptr;
};

// The loaded library, or nullptr when it cannot be loaded (then there is no sound, as without a
// sound system).
const Canberra* loadCanberra() {
    static LazyLibrary library("libcanberra.so.0");
    static Canberra api;
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        ready = library.bind("ca_context_create", api.context_create) &&
                library.bind("ca_context_destroy", api.context_destroy) &&
                library.bind("ca_context_change_props", api.context_change_props) &&
                library.bind("ca_context_play_full", api.context_play_full) &&
                library.bind("ca_proplist_create", api.proplist_create) &&
                library.bind("ca_proplist_sets", api.proplist_sets) &&
                library.bind("ca_proplist_destroy", api.proplist_destroy);
    });
    return ready ? &api : nullptr;
}

// System sound names the product uses, mapped to the freedesktop sound theme.
std::string themeSound(const std::string& name) {
    static const std::map<std::string, std::string> names = {{"Glass", "complete"}};
    auto it = names.find(name);
    return it == names.end() ? name : it->second;
}

// One libcanberra context, used only on the worker thread. Each sound is waited for there, so
// flush() can tell when it has finished, without holding up the caller.
class CanberraSoundPlayer final : public SoundPlayer {
public:
    ~CanberraSoundPlayer() override {
        worker_.reset();
        if (context_)
            api_->context_destroy(context_);
    }

    void play(const std::string& name) override {
        worker_->post([this, id = themeSound(name)] { playNow(id); });
    }

    void flush() override { worker_->drain(); }

private:
    struct Finished {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };

    static void onFinished(ca_context*, uint32_t, int, void* data) {
        auto* f = static_cast<Finished*>(data);
        std::lock_guard lock(f->mutex);
        f->done = true;
        f->cv.notify_all();
    }

    void playNow(const std::string& id) {
        if (!context_) {
            api_ = loadCanberra();
            if (!api_ || api_->context_create(&context_) != CA_SUCCESS) {
                context_ = nullptr;
                return; // no sound system: skipped
            }
            api_->context_change_props(context_, CA_PROP_APPLICATION_NAME, "Gaugelet", CA_PROP_APPLICATION_ID,
                                       "com.velmora.gaugelet", nullptr);
        }
        ca_proplist* props = nullptr;
        if (api_->proplist_create(&props) != CA_SUCCESS)
            return;
        api_->proplist_sets(props, CA_PROP_EVENT_ID, id.c_str());
        api_->proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Usage limit reset");
        // The callback outlives this call when the sound server never reports back.
        auto finished = std::make_shared<Finished>();
        auto* keep = new std::shared_ptr<Finished>(finished);
        int rc = api_->context_play_full(context_, 1, props, &CanberraSoundPlayer::onFinishedShared, keep);
        api_->proplist_destroy(props);
        if (rc != CA_SUCCESS) {
            delete keep; // never called back; a missing sound or server is skipped
            return;
        }
        std::unique_lock lock(finished->mutex);
        // A short sound; the bound only keeps a stuck sound server from holding the worker.
        finished->cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished->done; });
    }

    static void onFinishedShared(ca_context* c, uint32_t id, int code, void* data) {
        auto* keep = static_cast<std::shared_ptr<Finished>*>(data);
        onFinished(c, id, code, keep->get());
        delete keep;
    }

    const Canberra* api_ = nullptr; // worker thread only; set with context_
    ca_context* context_ = nullptr; // worker thread only
    std::unique_ptr<SerialWorker> worker_ = std::make_unique<SerialWorker>();
};
} // namespace

std::shared_ptr<SoundPlayer> makeCanberraSoundPlayer() { return std::make_shared<CanberraSoundPlayer>(); }
