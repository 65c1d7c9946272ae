#pragma once
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;

// One QApplication for the whole test binary, on the platform ctest chose (offscreen).
void ensureQtApp();
// Deletes the objects whose deleteLater() no event loop has carried out yet. Left over, they would
// be deleted while the process exits, after Qt's platform plugin is gone (a crash with Qt 6.8).
void runDeferredDeletes();

// Colour comparison with a tolerance per channel (0-255), alpha included.
bool near(const QColor& actual, const QColor& expected, int tolerance = 12);
bool transparentAt(const QImage& image, int x, int y, int maxAlpha = 40);

// The widget rendered into an image at one device pixel per logical pixel.
QImage renderWidget(QWidget& widget);

// The visible rows of a provider card, in order, as short lines: "note:<text>",
// "title:<text>", "window:<title>|<percent>", "bar:<percent>", "button:<text>".
QStringList cardRows(QWidget& card);

// The Qt platform plugins that a run of a program loaded, in order, read from Qt's own plugin
// log on its standard error (the program runs with QT_DEBUG_PLUGINS=1).
std::vector<std::string> loadedQtPlatforms(const std::string& log);
