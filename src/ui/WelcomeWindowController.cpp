#include "ui/WelcomeWindowController.h"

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

#include "ui/Accessibility.h"
#include "ui/StatusIcons.h"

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
    hint->setFixedWidth(Accessibility::scaled(250));

    QLabel* question = secondaryLabel(welcomeBilingual("welcome.subtitle", language), window);
    question->setObjectName("question");

    // These two names are shown in their own language, never translated.
    ptRadio_ = new QRadioButton(QStringLiteral("Português (Brasil)"), window);
    ptRadio_->setObjectName("ptRadio");
    enRadio_ = new QRadioButton(QStringLiteral("English"), window);
    enRadio_->setObjectName("enRadio");
    // The question names the choice for screen readers.
    ptRadio_->setAccessibleDescription(question->text());
    enRadio_->setAccessibleDescription(question->text());
    auto* group = new QButtonGroup(window);
    group->addButton(ptRadio_);
    group->addButton(enRadio_);
    (language == Language::pt ? ptRadio_ : enRadio_)->setChecked(true);
    auto* radios = new QVBoxLayout;
    radios->setSpacing(10);
    radios->addWidget(ptRadio_, 0, Qt::AlignLeft);
    radios->addWidget(enRadio_, 0, Qt::AlignLeft);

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
    L10n::setCurrent(ptRadio_ != nullptr && ptRadio_->isChecked() ? Language::pt : Language::en);
    QWidget* window = window_;
    window_ = nullptr;
    window->hide();
    window->deleteLater();
    if (onComplete_)
        onComplete_();
}
