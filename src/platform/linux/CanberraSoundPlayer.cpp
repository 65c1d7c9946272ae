#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <canberra.h>

#include "platform/SoundPlayer.h"
#include "platform/linux/SerialWorker.h"

namespace {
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
            ca_context_destroy(context_);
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
            if (ca_context_create(&context_) != CA_SUCCESS) {
                context_ = nullptr;
                return; // no sound system: skipped
            }
            ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Gaugelet", CA_PROP_APPLICATION_ID,
                                    "com.velmora.gaugelet", nullptr);
        }
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) != CA_SUCCESS)
            return;
        ca_proplist_sets(props, CA_PROP_EVENT_ID, id.c_str());
        ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Usage limit reset");
        // The callback outlives this call when the sound server never reports back.
        auto finished = std::make_shared<Finished>();
        auto* keep = new std::shared_ptr<Finished>(finished);
        int rc = ca_context_play_full(context_, 1, props, &CanberraSoundPlayer::onFinishedShared, keep);
        ca_proplist_destroy(props);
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

    ca_context* context_ = nullptr; // worker thread only
    std::unique_ptr<SerialWorker> worker_ = std::make_unique<SerialWorker>();
};
} // namespace

std::shared_ptr<SoundPlayer> makeCanberraSoundPlayer() { return std::make_shared<CanberraSoundPlayer>(); }
