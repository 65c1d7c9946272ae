#include "ui/app/Accessibility.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>

#include "ui/views/ProviderCardView.h"
#include "ui/views/SparklineView.h"
#include "ui/views/UsageBarView.h"

namespace {
// A usage bar: a progress bar from 0 to 100 whose name (the window) and description (percent
// used and reset) the card sets.
class UsageBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit UsageBarAccessible(UsageBarView* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(qRound(bar()->percent())) + QLatin1Char('%');
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return bar()->percent(); }
    void setCurrentValue(const QVariant&) override {} // shown, never set by the user
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }

private:
    UsageBarView* bar() const { return static_cast<UsageBarView*>(widget()); }
};

// Our windows are plain widgets, which Qt presents as fillers: a reader should announce a window.
// Asked each time, as a widget is often made without a parent and placed in a layout later.
class PlainWidgetAccessible final : public QAccessibleWidget {
public:
    explicit PlainWidgetAccessible(QWidget* widget) : QAccessibleWidget(widget) {}
    QAccessible::Role role() const override { return widget()->isWindow() ? QAccessible::Window : QAccessible::Client; }
};

QAccessibleInterface* ourWidgets(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* bar = dynamic_cast<UsageBarView*>(widget))
        return new UsageBarAccessible(bar);
    if (dynamic_cast<SparklineView*>(widget))
        return new QAccessibleWidget(widget, QAccessible::Chart);
    if (dynamic_cast<ProviderCardView*>(widget))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String("QWidget"))
        return new PlainWidgetAccessible(widget);
    return nullptr;
}

class EnterPresses final : public QObject {
public:
    explicit EnterPresses(QWidget* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A key the focused widget left unhandled travels up to the window.
        if (watched != window_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (!button || button->window() != window_ || !button->isEnabled())
            return false;
        button->click();
        return true;
    }

private:
    QWidget* window_;
};
} // namespace

namespace Accessibility {
void install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(ourWidgets);
}

void pressButtonsOnEnter(QWidget* window) { window->installEventFilter(new EnterPresses(window)); }

void followLayoutOrder(QLayout* layout) {
    std::vector<QWidget*> focusable;
    std::function<void(QLayout*)> walk = [&](QLayout* l) {
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem* item = l->itemAt(i);
            if (QWidget* w = item->widget()) {
                // Widgets of one layout never overlap: raising them changes no picture.
                w->raise();
                if (w->focusPolicy() & Qt::TabFocus)
                    focusable.push_back(w);
                if (w->layout())
                    walk(w->layout());
            } else if (QLayout* inner = item->layout()) {
                walk(inner);
            }
        }
    };
    walk(layout);
    for (size_t i = 1; i < focusable.size(); ++i)
        QWidget::setTabOrder(focusable[i - 1], focusable[i]);
}
} // namespace Accessibility
