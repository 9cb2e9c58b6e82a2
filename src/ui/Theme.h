#pragma once

#include <QColor>
#include <QFont>
#include <QString>

// The look shared by all windows: the panel colour, the whites, the standard colours and the
// embedded text face. Sizes are in device-independent pixels.
namespace wexo::Theme {

// Size of chat text, the bar's labels and the key caps.
inline constexpr int textSize = 14;

// Registers the library's resources: the ":/icons" SVGs and the font file. Idempotent, any thread.
void registerResources();

// Registers the resources and adds the embedded "Roboto-Regular" face to the font database.
// Idempotent; call after the application object exists, on any thread (the font database is
// thread-safe): a call while another thread registers waits for it, and so does fontFamily().
void registerFonts();

// The family name under which the embedded face is registered ("Roboto"); registers it first
// when needed. Falls back to the application's default family if the face cannot be loaded.
QString fontFamily();

// The colour emoji face (a dependency), which the system's font fallback finds for pictographs
// such as 🖼 that the text faces lack. Views of single symbols name it as their first fallback.
inline constexpr QLatin1StringView emojiFamily{"Noto Color Emoji"};

// The embedded face at the given pixel size.
QFont font(int pixelSize);
// A face of the given family at a pixel size that need not be whole (a heading of 14.7 px): the
// nearest whole size, its width scaled to the exact size.
QFont font(const QString& family, qreal pixelSize);

// The translucent dark panel behind the bar, the chat and the onboarding window.
QColor panelColor();

QColor white(qreal opacity = 1.0);
QColor red();
QColor blue();
QColor green();
// Secondary text and the pending reply dot.
QColor secondaryLabel();

} // namespace wexo::Theme
