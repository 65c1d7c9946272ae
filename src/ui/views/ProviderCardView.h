#pragma once
#include <functional>
#include <optional>
#include <string>

#include <QFrame>

#include "core/Models.h"
#include "ui/views/ProviderGlyphs.h"

class QLabel;
class QVBoxLayout;
class ReadingsLog;
class QWidget;

// One provider account in the popover: a header with glyph, name, account and chips, then one
// block per limit window (title, percentage, bar and quiet notes). The rows are rebuilt on every
// update; the header widgets live as long as the card.
class ProviderCardView : public QFrame {
public:
    ProviderCardView(std::string providerID, const QString& displayName, ProviderGlyphs::Glyph glyph,
                     QWidget* parent = nullptr);

    // Shows a status, or only the header when there is none.
    void updateWith(const std::optional<ProviderStatus>& status);
    // Where the windows' readings over time come from (a sparkline and a forecast under each bar);
    // none draws neither. Must outlive the card; takes effect at the next update.
    void setReadings(const ReadingsLog* readings) { readings_ = readings; }

    const std::string& providerID() const { return providerID_; }
    const std::optional<ProviderStatus>& lastStatus() const { return lastStatus_; }
    // 1, or 0.4 while the account is not connected or waits for consent.
    double glyphOpacity() const { return glyphOpacity_; }

    // Called when the user presses the connect button of a card that waits for consent.
    std::function<void()> onConnect;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void clearRows();
    void appendRow(QWidget* row, Qt::Alignment alignment = {});
    void setGapAfterLast(int gap);
    void addQuietRow(const QString& text, bool wrapping, bool tertiary);
    void addGroupTitle(const QString& title, bool first);
    // `group` is the window's group title, empty when the groups are not titled.
    void addWindowRows(const LimitWindow& window, const QString& group);
    void addTrend(const LimitWindow& window);
    void addGroups(const ProviderStatus& status);
    void applyGlyph();
    void setGlyphOpacity(double opacity);
    void applyTones();
    void nameForReaders();

    std::string providerID_;
    ProviderGlyphs::Glyph glyph_;
    QLabel* glyphView_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* accountLabel_ = nullptr;
    QLabel* planChip_ = nullptr;
    QLabel* sourceChip_ = nullptr;
    QWidget* rowsStack_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    int pendingGap_ = 0;
    double glyphOpacity_ = 1.0;
    std::optional<ProviderStatus> lastStatus_;
    const ReadingsLog* readings_ = nullptr;
    // The forecast note of the window being added, shown after its reset line.
    std::optional<QString> pendingForecast_;
};
