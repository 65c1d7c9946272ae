#include "ui/app/WelcomeWindowController.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/app/Accessibility.h"
#include "ui/views/StatusIcons.h"
#include "ui/views/TextScale.h"

namespace {
// The welcome window may only be left through Continue: close requests are refused.
class WelcomeWindow final : public QWidget {
public:
    WelcomeWindow() : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

QPixmap logoPixmap(qreal dpr) {
    const int side = 72;
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    StatusIcons::drawToken(&painter, QRectF(0, 0, side, side), StatusIcons::teal(), std::nullopt);
    return pixmap;
}

void centreOnScreen(QWidget* w) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect frame = w->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    w->move(frame.topLeft());
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, StatusIcons::textColor(pal, StatusIcons::kSecondaryAlpha));
    label->setPalette(pal);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}
} // namespace

WelcomeWindowController::WelcomeWindowController(std::function<void()> onComplete)
    : onComplete_(std::move(onComplete)) {}

WelcomeWindowController::~WelcomeWindowController() { delete window_.data(); }

QString WelcomeWindowController::welcomeBilingual(const char* key, Language language) const {
    // Asked for the language directly, so the stored "appLanguage" is never touched.
    return QString::fromStdString(L10n::t(key, language));
}

void WelcomeWindowController::show() {
    if (window_ != nullptr) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    Accessibility::install();
    const Language language = L10n::detectSystemLanguage();
    auto* window = new WelcomeWindow;
    window->setObjectName("welcomeWindow");
    window->setWindowTitle(QStringLiteral("Gaugelet"));

    auto* stack = new QVBoxLayout(window);
    stack->setContentsMargins(32, 28, 32, 28);
    stack->setSpacing(0);
    stack->setSizeConstraint(QLayout::SetFixedSize);

    auto* logo = new QLabel(window);
    logo->setObjectName("logo");
    logo->setFixedSize(72, 72);
    logo->setPixmap(logoPixmap(window->devicePixelRatioF()));
    logo->setAccessibleName(QStringLiteral("Gaugelet"));

    auto* title = new QLabel(welcomeBilingual("welcome.title", language), window);
    title->setObjectName("title");
    QFont titleFont = title->font();
    titleFont.setPointSizeF(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);

    QLabel* hint = secondaryLabel(welcomeBilingual("welcome.hint", language), window);
    hint->setObjectName("hint");
    hint->setWordWrap(true);
    hint->setFixedWidth(TextScale::length(250));
    // The fixed-size layout asks for the size hint, which guesses the lines at another width:
    // the wrapped text's own height at its width keeps every line (German needs the second).
    hint->setMinimumHeight(hint->heightForWidth(hint->width()));

    QLabel* question = secondaryLabel(welcomeBilingual("welcome.subtitle", language), window);
    question->setObjectName("question");

    // One choice per language, each named in its own language, never translated; the question
    // names the choice for screen readers.
    auto* group = new QButtonGroup(window);
    auto* radios = new QVBoxLayout;
    radios->setSpacing(10);
    for (Language l : L10n::languages()) {
        auto* radio = new QRadioButton(QString::fromStdString(L10n::nativeName(l)), window);
        radio->setObjectName(QString::fromStdString(L10n::code(l) + "Radio"));
        radio->setChecked(l == language);
        radio->setAccessibleDescription(question->text());
        group->addButton(radio);
        radios->addWidget(radio, 0, Qt::AlignLeft);
        radios_.emplace_back(l, radio);
    }

    auto* continueButton = new QPushButton(welcomeBilingual("welcome.continue", language), window);
    continueButton->setObjectName("continueButton");
    continueButton->setDefault(true);
    connect(continueButton, &QPushButton::clicked, this, &WelcomeWindowController::continuePressed);
    // Return (and the keypad's Enter) confirms, wherever the focus is.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window);
        connect(shortcut, &QShortcut::activated, this, &WelcomeWindowController::continuePressed);
    }

    stack->addWidget(logo, 0, Qt::AlignHCenter);
    stack->addSpacing(14);
    stack->addWidget(title, 0, Qt::AlignHCenter);
    stack->addSpacing(8);
    stack->addWidget(hint, 0, Qt::AlignHCenter);
    stack->addSpacing(26);
    stack->addWidget(question, 0, Qt::AlignHCenter);
    stack->addSpacing(16);
    stack->addLayout(radios);
    stack->setAlignment(radios, Qt::AlignHCenter);
    stack->addSpacing(24);
    stack->addWidget(continueButton, 0, Qt::AlignHCenter);

    window_ = window;
    window->adjustSize();
    centreOnScreen(window);
    window->show();
    window->raise();
    window->activateWindow();
}

void WelcomeWindowController::continuePressed() {
    if (completed_ || window_ == nullptr)
        return;
    completed_ = true;
    Language chosen = Language::en;
    for (const auto& [l, radio] : radios_)
        if (radio != nullptr && radio->isChecked())
            chosen = l;
    L10n::setCurrent(chosen);
    QWidget* window = window_;
    window_ = nullptr;
    window->hide();
    window->deleteLater();
    if (onComplete_)
        onComplete_();
}
