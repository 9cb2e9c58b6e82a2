#pragma once

#include "ScreenshotItem.h"

#include <QObject>

#include <functional>
#include <optional>

namespace wexo {

// The newest screenshot, waiting to be attached to a question. Main thread only.
class ScreenshotStore : public QObject {
    Q_OBJECT
public:
    static ScreenshotStore& shared();

    ScreenshotStore() = default;

    const std::optional<ScreenshotItem>& newScreenshot() const { return m_newScreenshot; }
    // Replaces the current item, processed or not.
    void setNewScreenshot(std::optional<ScreenshotItem> item);
    // The current item has been attached to a question: it is never offered again.
    void markProcessed();

    // The current unprocessed item as Base64 PNG; none without one. Blocks while its encoding
    // still runs: the interface uses requestPendingImageBase64() instead.
    std::optional<QString> pendingImageBase64() const;
    // The value pendingImageBase64() has now, handed to done on the main thread once the encoding
    // has finished, without blocking the event loop. done runs once, always after this returns,
    // and never when context was destroyed first. Replacing or processing the item meanwhile does
    // not change what done receives.
    void requestPendingImageBase64(QObject* context, std::function<void(std::optional<QString>)> done);

signals:
    void newScreenshotChanged();

private:
    std::optional<ScreenshotItem> m_newScreenshot;
};

} // namespace wexo
