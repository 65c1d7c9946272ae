#include "ui/InstanceListener.h"

#include <cerrno>

#include <QSocketNotifier>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A peer that has not sent its request by then is closed.
constexpr int kPeerTimeoutMs = 2000;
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
    for (int fd = instance_->acceptPeer(); fd >= 0; fd = instance_->acceptPeer()) {
        const uint64_t id = nextPeer_++;
        Peer& peer = peers_[id];
        peer.fd = fd;
        peer.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(peer.notifier, &QSocketNotifier::activated, this, [this, id] { readPeer(id); });
        QTimer::singleShot(kPeerTimeoutMs, this, [this, id] { closePeer(id); });
        readPeer(id);
    }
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
}
