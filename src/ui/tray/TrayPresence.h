#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QTimer>

class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;
class TrayHost;

// Whether and how the icon is shown. Where a StatusNotifierItem host runs on the session bus (KDE
// Plasma, GNOME's AppIndicator extension, waybar) the icon is our own D-Bus item; until a host
// shows it, or when none answers soon, Qt's XEmbed icon stands in. The bus is joined off the main
// thread (joining can block for minutes) and joined again, less and less often, when it does not
// answer or the connection drops. Shortly after start it decides whether any tray shows the icon.
class TrayPresence : public QObject {
    Q_OBJECT
public:
    // `trayIcon` and `menu` belong to the caller and outlive this object.
    TrayPresence(QSystemTrayIcon& trayIcon, QMenu* menu, const TrayHost& host);
    ~TrayPresence() override;

    // Starts joining the bus and the wait for a decision; apart from construction, so that the
    // caller is connected to the signals first.
    void start();

    // The D-Bus item while the bus is joined, else null.
    StatusNotifierItem* item() const { return item_.get(); }
    // Whether the wait is over, and whether a tray then showed the icon (or later did).
    bool decided() const { return decided_; }
    bool trayFound() const { return trayFound_; }

signals:
    // A D-Bus item came up: the caller draws on it and follows its clicks.
    void itemJoined(StatusNotifierItem* item);
    // The decision found no tray of any kind on a desktop: without a window nothing is visible.
    void noTrayFound();

private:
    struct JoinChannel;
    void joinBus();
    void busJoined(const std::optional<QString>& connection, int instance);
    void itemHostedChanged(bool hosted);
    void decide();

    QSystemTrayIcon& trayIcon_;
    QMenu* menu_;
    const TrayHost& host_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::optional<std::string> busAddress_;
    std::shared_ptr<JoinChannel> joinChannel_;
    QTimer rejoin_;
    std::chrono::milliseconds joinBackoff_;
    QTimer startDecision_;
    bool decided_ = false;
    bool trayFound_ = false;
};
