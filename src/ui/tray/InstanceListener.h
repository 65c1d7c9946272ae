#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <QObject>

#include "platform/SingleInstance.h"

class QSocketNotifier;
class QTimer;

// The running copy's side of SingleInstance on the event loop: reads what later copies send,
// without ever blocking, and announces their one request.
class InstanceListener : public QObject {
    Q_OBJECT
public:
    explicit InstanceListener(std::unique_ptr<SingleInstance> instance, QObject* parent = nullptr);
    ~InstanceListener() override;

signals:
    // A later start asked to see the usage panel.
    void showRequested();

private:
    struct Peer {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        std::string received;
    };
    void acceptPending();
    void readPeer(uint64_t id);
    void closePeer(uint64_t id);
    // Listens while below the cap on peers and not waiting out a shortage of descriptors.
    void updateListening();

    std::unique_ptr<SingleInstance> instance_;
    QSocketNotifier* listener_ = nullptr;
    // By a serial number, never by descriptor: a closed descriptor's number comes back.
    std::map<uint64_t, Peer> peers_;
    uint64_t nextPeer_ = 0;
    bool paused_ = false;
};
