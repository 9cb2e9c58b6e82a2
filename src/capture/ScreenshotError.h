#pragma once

#include <QString>

namespace wexo {

// Why a capture produced no image.
class ScreenshotError {
public:
    enum class Kind { captureFailed, noDisplay, noFrame };

    // The platform's capture stream could not be started or stopped; carries its error text.
    static ScreenshotError captureFailed(const QString& platformError);
    // No screen to capture, or the chosen screen is gone.
    static ScreenshotError noDisplay();
    // The stream delivered no frame within the wait.
    static ScreenshotError noFrame();

    Kind kind() const { return m_kind; }
    const QString& platformError() const { return m_platformError; }
    // The case's name, e.g. "noFrame", for error reports.
    QString caseName() const;

    friend bool operator==(const ScreenshotError&, const ScreenshotError&) = default;

private:
    explicit ScreenshotError(Kind kind, QString platformError = {})
        : m_kind(kind)
        , m_platformError(std::move(platformError)) {}

    Kind m_kind;
    QString m_platformError;
};

} // namespace wexo
