// The baseline of the tray memory benchmark: the least a Qt Widgets program with a tray icon
// needs, with an icon drawn the same way (on demand, at the asked size).
#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {
class DiscEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(61, 199, 168));
        painter->drawEllipse(rect.adjusted(2, 2, -2, -2));
    }
    QIconEngine* clone() const override { return new DiscEngine; }
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QSystemTrayIcon tray(QIcon(new DiscEngine));
    tray.setToolTip(QStringLiteral("bare"));
    tray.show();
    return app.exec();
}
