#include "ui/views/ProviderCardView.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Forecast.h"
#include "core/Format.h"
#include "core/L10n.h"
#include "core/RelativeTime.h"
#include "providers/ProviderRegistry.h"
#include "store/ReadingsLog.h"
#include "store/UsageHistory.h"
#include "ui/views/SparklineView.h"
#include "ui/views/StatusIcons.h"
#include "ui/views/TextScale.h"
#include "ui/views/UsageBarView.h"

namespace {
constexpr int kRowGap = 5;
constexpr int kGroupGap = 14;
constexpr int kAfterTitleGap = 7;
constexpr int kWindowGap = 9;
constexpr double kRecentResetSeconds = 21600;
constexpr double kReadAgeSeconds = 600;

// Text tones, resolved against the card's palette whenever it changes.
const char* const kTone = "tone";
const char* const kPercent = "percent";
enum Tone { secondary = 1, tertiary, usage, warning };

QString q(const std::string& s) { return QString::fromStdString(s); }
QString localized(const std::string& key) { return q(L10n::t(key)); }
QString percentText(double p) { return QString::number(Format::roundHalfAway(p)) + QLatin1Char('%'); }

// For a screen reader: how the period's usage moved from its first reading to its last.
QString trendText(const std::vector<Forecast::Reading>& period) {
    const double from = period.front().percent, to = period.back().percent;
    const std::string fromText = percentText(from).toStdString(), toText = percentText(to).toStdString();
    if (Format::roundHalfAway(from) == Format::roundHalfAway(to))
        return q(Format::fill(L10n::t("a11y.trendSteady"), {toText}));
    return q(Format::fill(L10n::t(to > from ? "a11y.trendRising" : "a11y.trendFalling"), {fromText, toText}));
}

QLabel* label(const QString& text, const QFont& f, Tone tone, const char* name) {
    auto* l = new QLabel(text);
    l->setFont(f);
    l->setProperty(kTone, int(tone));
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

// "max_5x" reads "Max 5x": underscores become spaces, each word capitalised.
QString planText(const std::string& plan) {
    QString s = q(plan);
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    bool startOfWord = true;
    for (QChar& c : s) {
        if (c.isSpace()) {
            startOfWord = true;
            continue;
        }
        c = startOfWord ? c.toUpper() : c.toLower();
        startOfWord = false;
    }
    return s;
}

} // namespace

ProviderCardView::ProviderCardView(std::string providerID, const QString& displayName, ProviderGlyphs::Glyph glyph,
                                   QWidget* parent)
    : QFrame(parent), providerID_(std::move(providerID)), glyph_(std::move(glyph)) {
    setObjectName(QStringLiteral("providerCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    glyphView_ = new QLabel;
    glyphView_->setObjectName(QStringLiteral("glyphView"));
    glyphView_->setFixedSize(24, 24);
    header->addWidget(glyphView_, 0, Qt::AlignVCenter);

    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(1);
    nameLabel_ = new QLabel(displayName);
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    nameLabel_->setFont(TextScale::font(13, QFont::DemiBold));
    nameLabel_->setTextFormat(Qt::PlainText);
    accountLabel_ = label(QString(), TextScale::font(10), tertiary, "accountLabel");
    accountLabel_->hide();
    nameColumn->addWidget(nameLabel_);
    nameColumn->addWidget(accountLabel_);
    header->addLayout(nameColumn);
    header->addStretch(1);

    sourceChip_ = label(QString(), TextScale::font(10, QFont::Medium), tertiary, "sourceChip");
    planChip_ = label(QString(), TextScale::font(10, QFont::Medium), secondary, "planChip");
    sourceChip_->hide();
    planChip_->hide();
    header->addWidget(sourceChip_, 0, Qt::AlignVCenter);
    header->addWidget(planChip_, 0, Qt::AlignVCenter);
    outer->addLayout(header);

    rowsStack_ = new QWidget;
    rowsStack_->setObjectName(QStringLiteral("rowsStack"));
    rowsLayout_ = new QVBoxLayout(rowsStack_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    // Gaps between rows are explicit spacer items, so that each can differ.
    rowsLayout_->setSpacing(0);
    outer->addWidget(rowsStack_);

    applyGlyph();
    applyTones();
}

void ProviderCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(StatusIcons::cardColor(palette()));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

void ProviderCardView::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyGlyph();
        applyTones();
    }
}

void ProviderCardView::applyGlyph() {
    if (glyph_.image.isNull()) {
        glyphView_->setPixmap(QPixmap());
        return;
    }
    QImage img = glyph_.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(1);
    {
        QPainter p(&img);
        if (glyph_.isTemplate) {
            // A template glyph takes the theme's label colour, as text does.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(img.rect(), palette().color(QPalette::WindowText));
        }
        // Dimming is baked into the picture rather than left to a graphics effect, so that it
        // also holds when the card is rendered into an image.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(img.rect(), QColor(0, 0, 0, int(glyphOpacity_ * 255 + 0.5)));
    }
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(img.width() / 24.0);
    glyphView_->setPixmap(pm);
}

void ProviderCardView::setGlyphOpacity(double opacity) {
    if (opacity == glyphOpacity_)
        return;
    glyphOpacity_ = opacity;
    applyGlyph();
}

void ProviderCardView::applyTones() {
    const QPalette base = palette();
    for (QLabel* l : findChildren<QLabel*>()) {
        const QVariant tone = l->property(kTone);
        if (!tone.isValid())
            continue;
        QColor c;
        switch (tone.toInt()) {
        case secondary: c = StatusIcons::textColor(base, StatusIcons::kSecondaryAlpha); break;
        case tertiary: c = StatusIcons::textColor(base, StatusIcons::kTertiaryAlpha); break;
        case usage:
            c = StatusIcons::usageColor(l->property(kPercent).toDouble(), base, StatusIcons::textColor(base, 0.85));
            break;
        case warning: c = StatusIcons::warningColor(base); break;
        default: continue;
        }
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, c);
        pal.setColor(QPalette::Text, c);
        l->setPalette(pal);
    }
}

void ProviderCardView::clearRows() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Detached at once, deleted later: the row may be the button whose signal is running.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    pendingGap_ = 0;
}

void ProviderCardView::appendRow(QWidget* row, Qt::Alignment alignment) {
    if (rowsLayout_->count() > 0)
        rowsLayout_->addSpacing(pendingGap_);
    rowsLayout_->addWidget(row, 0, alignment);
    pendingGap_ = kRowGap;
}

void ProviderCardView::setGapAfterLast(int gap) {
    if (rowsLayout_->count() > 0)
        pendingGap_ = gap;
}

void ProviderCardView::addQuietRow(const QString& text, bool wrapping, bool tertiary_) {
    QLabel* l = label(text, TextScale::font(11), tertiary_ ? tertiary : secondary, "quietRow");
    if (wrapping) {
        l->setWordWrap(true);
    }
    appendRow(l);
}

void ProviderCardView::addGroupTitle(const QString& title, bool first) {
    QFont f = TextScale::font(9, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    QLabel* l = label(title.toUpper(), f, tertiary, "groupTitle");
    if (!first)
        setGapAfterLast(kGroupGap);
    appendRow(l);
    setGapAfterLast(kAfterTitleGap);
}

void ProviderCardView::addWindowRows(const LimitWindow& w, const QString& group) {
    const TimePoint now = Clock::now();
    std::optional<QString> resetLine;
    if (w.resetsAt && *w.resetsAt > now)
        resetLine = q(RelativeTime::resetString(*w.resetsAt));
    else if (w.usedPercent)
        resetLine = localized("resets.unknown");
    if (w.usedPercent) {
        const double p = *w.usedPercent;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("windowRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(label(localized(w.labelKey), TextScale::font(11), secondary, "windowTitle"));
        h->addStretch(1);
        QLabel* percent = label(percentText(p), TextScale::font(12, QFont::DemiBold), usage, "percentLabel");
        percent->setProperty(kPercent, p);
        h->addWidget(percent);
        appendRow(row);

        auto* bar = new UsageBarView;
        bar->setObjectName(QStringLiteral("usageBar"));
        bar->setPercent(std::clamp(p, 0.0, 100.0));
        const QString title = localized(w.labelKey);
        bar->setAccessibleName(group.isEmpty() ? title : group + QStringLiteral(", ") + title);
        bar->setAccessibleDescription(q(Format::fill(L10n::t("a11y.used"), {percentText(p).toStdString()})) +
                                      QStringLiteral(", ") + resetLine.value_or(QString()));
        appendRow(bar);
        addTrend(w);
    } else if (w.tokensUsed) {
        const std::string tokens = Format::fill(L10n::t("tokens.last5h"), {RelativeTime::formatTokens(*w.tokensUsed)});
        addQuietRow(q(tokens + " · " + L10n::t("state.estimate")), false, false);
    }

    if (resetLine)
        addQuietRow(*resetLine, false, true);
    if (pendingForecast_) {
        QLabel* note = label(*pendingForecast_, TextScale::font(11), warning, "forecastNote");
        // Longer in Portuguese than the card is wide: it wraps rather than widening the popover.
        note->setWordWrap(true);
        appendRow(note);
        pendingForecast_.reset();
    }

    if (w.readAt) {
        const double age = Dates::secondsBetween(*w.readAt, now);
        if (age > kReadAgeSeconds)
            addQuietRow(q(Format::fill(L10n::t("state.readAgo"), {RelativeTime::duration(age)})), false, true);
    }

    if (auto recent = UsageHistory::recentReset(w.id, kRecentResetSeconds))
        addQuietRow(q(RelativeTime::resetNotice(recent->at, recent->percentBefore)), false, true);

    setGapAfterLast(kWindowGap);
}

// The sparkline of the window's current period and, when its pace reaches the limit before the
// reset, the forecast note (added after the reset line).
void ProviderCardView::addTrend(const LimitWindow& w) {
    pendingForecast_.reset();
    if (!readings_)
        return;
    const TimePoint now = Clock::now();
    const std::optional<TimePoint> start = Forecast::periodStart(w.resetsAt, w.windowMinutes);
    std::vector<Forecast::Reading> period =
        Forecast::currentPeriod(readings_->series(w.id, start), w.resetsAt, w.windowMinutes, now);
    if (period.size() < 2)
        return;
    const std::optional<TimePoint> resetsAt = w.resetsAt && *w.resetsAt > now ? w.resetsAt : std::nullopt;
    const Forecast::Outcome outcome = Forecast::projectPeriod(period, resetsAt, now);
    const bool runsOut = outcome.kind == Forecast::Kind::runsOut && outcome.limitAt;
    auto* line = new SparklineView;
    line->setObjectName(QStringLiteral("sparkline"));
    const TimePoint left = start ? std::min(*start, period.front().at) : period.front().at;
    QString description = trendText(period);
    if (runsOut) {
        pendingForecast_ = q(RelativeTime::forecastNote(*outcome.limitAt, *resetsAt, now));
        description += QStringLiteral(". ") + *pendingForecast_;
    }
    line->setAccessibleName(localized("a11y.trend"));
    line->setAccessibleDescription(description);
    line->setSeries(std::move(period), left, resetsAt.value_or(now), runsOut ? outcome.limitAt : std::nullopt);
    setGapAfterLast(3);
    appendRow(line);
}

void ProviderCardView::addGroups(const ProviderStatus& status) {
    const bool titled = status.groups.size() >= 2;
    bool first = true;
    for (const LimitGroup& g : status.groups) {
        QString title;
        if (titled) {
            title = g.title ? q(*g.title) : localized("group.general");
            addGroupTitle(title, first);
            first = false;
        }
        for (const LimitWindow& w : g.windows)
            addWindowRows(w, title);
    }
}

void ProviderCardView::updateWith(const std::optional<ProviderStatus>& status) {
    lastStatus_ = status;
    clearRows();
    setGlyphOpacity(1.0);

    if (!status) {
        planChip_->hide();
        sourceChip_->hide();
        accountLabel_->hide();
        nameForReaders();
        return;
    }

    accountLabel_->setVisible(status->accountLabel.has_value());
    if (status->accountLabel)
        accountLabel_->setText(QLatin1Char('(') + q(*status->accountLabel) + QLatin1Char(')'));

    planChip_->setVisible(status->planType.has_value());
    if (status->planType)
        planChip_->setText(planText(*status->planType));

    switch (status->source) {
    case StatusSource::live: sourceChip_->hide(); break;
    case StatusSource::localEstimate:
        sourceChip_->setText(localized("state.estimate"));
        sourceChip_->setToolTip(localized("state.estimateTip"));
        sourceChip_->show();
        break;
    case StatusSource::localSnapshot:
        sourceChip_->setText(localized("state.localReading"));
        sourceChip_->setToolTip(localized("state.localReadingTip"));
        sourceChip_->show();
        break;
    }

    switch (status->state) {
    case ConnectionState::notConnected: {
        setGlyphOpacity(0.4);
        sourceChip_->hide();
        planChip_->hide();
        const std::string key = status->noteKey ? *status->noteKey : "state.notConnected." + providerID_;
        addQuietRow(localized(key), true, false);
        break;
    }
    case ConnectionState::needsConsent: {
        setGlyphOpacity(0.4);
        sourceChip_->hide();
        planChip_->hide();
        const ProviderEntry* entry = ProviderRegistry::find(providerID_);
        auto* button = new QPushButton(localized(entry ? entry->connectKey : std::string()));
        button->setObjectName(QStringLiteral("connectButton"));
        button->setFont(TextScale::font(11));
        button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        QObject::connect(button, &QPushButton::clicked, this, [this] {
            if (onConnect)
                onConnect();
        });
        appendRow(button, Qt::AlignLeft);
        addQuietRow(localized(entry ? entry->consentHintKey : std::string()), true, false);
        break;
    }
    case ConnectionState::ok:
    case ConnectionState::needsReconnect:
    case ConnectionState::rateLimited:
        // An ok status can carry a note too (an expired account shown from its local figures);
        // it is shown as for the other states rather than dropped.
        if (status->noteKey)
            addQuietRow(localized(*status->noteKey), true, false);
        addGroups(*status);
        break;
    }
    applyTones();
    nameForReaders();
}

// The card reads as its provider, account, plan and source, as the header shows them.
void ProviderCardView::nameForReaders() {
    QStringList parts{nameLabel_->text()};
    if (lastStatus_ && lastStatus_->accountLabel)
        parts << q(*lastStatus_->accountLabel);
    if (!planChip_->isHidden())
        parts << q(Format::fill(L10n::t("a11y.plan"), {planChip_->text().toStdString()}));
    if (!sourceChip_->isHidden())
        parts << sourceChip_->text();
    setAccessibleName(parts.join(QStringLiteral(", ")));
}
