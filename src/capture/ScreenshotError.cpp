/*
 * Builds the three kinds of capture error. Only captureFailed carries the platform's text; the
 * others carry an empty one.
 */
#include "ScreenshotError.h"

namespace wexo {

ScreenshotError ScreenshotError::captureFailed(const QString& platformError) {
    return ScreenshotError(Kind::captureFailed, platformError);
}

ScreenshotError ScreenshotError::noDisplay() {
    return ScreenshotError(Kind::noDisplay);
}

ScreenshotError ScreenshotError::noFrame() {
    return ScreenshotError(Kind::noFrame);
}

QString ScreenshotError::caseName() const {
    switch (m_kind) {
    case Kind::captureFailed:
        return QStringLiteral("captureFailed");
    case Kind::noDisplay:
        return QStringLiteral("noDisplay");
    case Kind::noFrame:
        return QStringLiteral("noFrame");
    }
    // Every Kind returns above, so this is reached only if m_kind holds a value outside the enum.
    Q_UNREACHABLE();
}

} // namespace wexo
