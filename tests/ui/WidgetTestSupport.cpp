#include "WidgetTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <regex>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>

#include "ui/views/SparklineView.h"
#include "ui/views/UsageBarView.h"

void ensureQtApp() {
    if (QApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "gaugelet-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

bool near(const QColor& a, const QColor& e, int t) {
    return std::abs(a.red() - e.red()) <= t && std::abs(a.green() - e.green()) <= t &&
           std::abs(a.blue() - e.blue()) <= t && std::abs(a.alpha() - e.alpha()) <= t;
}

bool transparentAt(const QImage& image, int x, int y, int maxAlpha) {
    return image.pixelColor(x, y).alpha() <= maxAlpha;
}

QImage renderWidget(QWidget& widget) {
    widget.ensurePolished();
    if (QLayout* l = widget.layout())
        l->activate();
    QImage img(widget.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    widget.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

QStringList cardRows(QWidget& card) {
    QStringList rows;
    auto* stack = card.findChild<QWidget*>(QStringLiteral("rowsStack"));
    if (!stack || !stack->layout())
        return rows;
    QLayout* layout = stack->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (!w)
            continue;
        const QString name = w->objectName();
        if (name == QLatin1String("quietRow")) {
            rows << QStringLiteral("note:") + static_cast<QLabel*>(w)->text();
        } else if (name == QLatin1String("groupTitle")) {
            rows << QStringLiteral("title:") + static_cast<QLabel*>(w)->text();
        } else if (name == QLatin1String("windowRow")) {
            auto* title = w->findChild<QLabel*>(QStringLiteral("windowTitle"));
            auto* percent = w->findChild<QLabel*>(QStringLiteral("percentLabel"));
            rows << QStringLiteral("window:") + (title ? title->text() : QString()) + QLatin1Char('|') +
                        (percent ? percent->text() : QString());
        } else if (name == QLatin1String("usageBar")) {
            rows << QStringLiteral("bar:") + QString::number(static_cast<UsageBarView*>(w)->percent());
        } else if (name == QLatin1String("sparkline")) {
            rows << QStringLiteral("sparkline:") + QString::number(static_cast<SparklineView*>(w)->readings().size());
        } else if (name == QLatin1String("forecastNote")) {
            rows << QStringLiteral("forecast:") + static_cast<QLabel*>(w)->text();
        } else if (name == QLatin1String("connectButton")) {
            rows << QStringLiteral("button:") + static_cast<QPushButton*>(w)->text();
        } else {
            rows << QStringLiteral("?:") + name;
        }
    }
    return rows;
}

std::vector<std::string> loadedQtPlatforms(const std::string& log) {
    static const std::regex line(R"(/platforms/libq([A-Za-z0-9_-]+)\.so" loaded library)");
    std::vector<std::string> out;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}
