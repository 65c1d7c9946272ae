#pragma once

class QLayout;
class QWidget;

// What assistive technology needs beyond Qt's own widgets: roles and values for the views that
// are painted (a usage bar reads as a progress bar with its percentage, a sparkline as a chart,
// a provider card as a group, our plain-widget windows as windows) and Enter pressing the
// focused button as Space does. Text that grows with a large desktop font is TextScale's.
namespace Accessibility {
// Makes Qt ask us for the accessible interfaces of our painted views and plain windows. Main
// thread, before the first of them is made; once is enough, more calls do nothing.
void install();

// In `window`, Return and Enter click the focused button (a push button, check box or the
// panel's refresh button) when the button itself does not take the key.
void pressButtonsOnEnter(QWidget* window);

// Makes screen readers and Tab follow `layout`'s order, nested layouts and widgets included:
// readers list a widget's children in their stacking order, which is the order they were made
// in, so each widget is raised in turn; the focusable ones are chained for Tab. Call again when
// the layout changes.
void followLayoutOrder(QLayout* layout);
} // namespace Accessibility
