#include "ui/tray/InstanceListener.h"

#include <cerrno>

#include <QSocketNotifier>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A peer that has not sent its request by then is closed.
constexpr int kPeerTimeoutMs = 2000;
// At most this many peers at once; later ones wait in the socket's backlog meanwhile.
constexpr size_t kMaxPeers = 8;
// Out of descriptors, the listening socket stays readable: it is left alone this long before the
// next try, instead of being read again at once in a busy loop.
constexpr int kRetryAfterMs = 500;
} // namespace

InstanceListener::InstanceListener(std::unique_ptr<SingleInstance> instance, QObject* parent)
    : QObject(parent), instance_(std::move(instance)) {
    if (!instance_ || instance_->listenFd() < 0)
        return;
    listener_ = new QSocketNotifier(instance_->listenFd(), QSocketNotifier::Read, this);
    connect(listener_, &QSocketNotifier::activated, this, &InstanceListener::acceptPending);
}

InstanceListener::~InstanceListener() {
    while (!peers_.empty())
        closePeer(peers_.begin()->first);
}

void InstanceListener::acceptPending() {
    while (peers_.size() < kMaxPeers) {
        const int fd = instance_->acceptPeer();
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                paused_ = true;
                QTimer::singleShot(kRetryAfterMs, this, [this] {
                    paused_ = false;
                    updateListening();
                });
            }
            break;
        }
        const uint64_t id = nextPeer_++;
        Peer& peer = peers_[id];
        peer.fd = fd;
        peer.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(peer.notifier, &QSocketNotifier::activated, this, [this, id] { readPeer(id); });
        QTimer::singleShot(kPeerTimeoutMs, this, [this, id] { closePeer(id); });
        readPeer(id);
    }
    updateListening();
}

void InstanceListener::updateListening() {
    if (listener_)
        listener_->setEnabled(!paused_ && peers_.size() < kMaxPeers);
}

void InstanceListener::readPeer(uint64_t id) {
    auto it = peers_.find(id);
    if (it == peers_.end())
        return;
    const int fd = it->second.fd;
    char buffer[16];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        closePeer(id);
        return;
    }
    it->second.received.append(buffer, size_t(n));
    switch (SingleInstance::classify(it->second.received)) {
    case SingleInstance::Reading::incomplete: return;
    case SingleInstance::Reading::invalid: closePeer(id); return;
    case SingleInstance::Reading::request:
        (void)::send(fd, SingleInstance::kAnswer.data(), SingleInstance::kAnswer.size(), MSG_NOSIGNAL);
        closePeer(id);
        emit showRequested();
        return;
    }
}

void InstanceListener::closePeer(uint64_t id) {
    auto it = peers_.find(id);
    if (it == peers_.end())
        return;
    // Called from the notifier's own signal too: it is switched off now and deleted later.
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    ::close(it->second.fd);
    peers_.erase(it);
    updateListening();
}
