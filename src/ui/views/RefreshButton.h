#pragma once
#include <QAbstractButton>
#include <QVariantAnimation>

// The small round-arrow button of the popover's title row. While a refresh runs it spins; when
// told to stop it finishes the turn it is in, so the arrow always comes to rest upright. Tab
// reaches it; with the focus it carries a rounded frame, and Space presses it.
class RefreshButton : public QAbstractButton {
public:
    static constexpr int kTurnMilliseconds = 850;

    explicit RefreshButton(QWidget* parent = nullptr);

    void setSpinning(bool on);
    // Whether a refresh is being shown (the state last set).
    bool isSpinning() const { return spinning_; }
    // Whether the arrow is turning (also while it finishes its last turn).
    bool isTurning() const { return animation_.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return {18, 18}; }
    // Whether the focus frame is drawn.
    bool showsFocus() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation animation_;
    double angle_ = 0;
    bool spinning_ = false;
    unsigned stopGeneration_ = 0;
};
