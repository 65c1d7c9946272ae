#pragma once
#include <QWidget>

// A thin rounded bar: a faint track across the full width and the used part over it, coloured
// by the usage threshold (amber from 90, red from 100) and by the theme's label colour below. To
// screen readers it is a progress bar from 0 to 100 (see Accessibility).
class UsageBarView : public QWidget {
public:
    explicit UsageBarView(QWidget* parent = nullptr);

    // 0 to 100; callers clamp.
    double percent() const { return percent_; }
    void setPercent(double percent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    double percent_ = 0;
};
