#include "ui/tray/WindowActivation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>

namespace {
constexpr std::chrono::seconds kWaitForFrame{5};

void activateNow(QWindow* window, const QString& token) {
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    window->requestActivate();
    // Qt has taken it; where it did not (a compositor without xdg-activation), it goes now.
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

// Waits for the window's first expose, then activates it once the window has drawn that frame.
class FirstFrame : public QObject {
public:
    FirstFrame(QWindow* window, const QString& token) : QObject(window), window_(window), token_(token) {
        window->installEventFilter(this);
        QTimer::singleShot(kWaitForFrame, this, [this] { deleteLater(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed() && !due_) {
            due_ = true;
            // Queued: the window draws and commits its frame while it handles this event.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (window_ && window_->isVisible())
                        activateNow(window_, token_);
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWindow> window_;
    QString token_;
    bool due_ = false;
};
} // namespace

void WindowActivation::activate(QWidget* window, const QString& token) {
    if (token.isEmpty() || !window || QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    QWindow* handle = window->windowHandle();
    if (!handle)
        return;
    if (handle->isExposed())
        activateNow(handle, token);
    else
        new FirstFrame(handle, token);
}
