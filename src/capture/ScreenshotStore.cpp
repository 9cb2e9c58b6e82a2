#include "ScreenshotStore.h"

#include <QFutureWatcher>

namespace wexo {

ScreenshotStore& ScreenshotStore::shared() {
    static ScreenshotStore* store = new ScreenshotStore;
    return *store;
}

void ScreenshotStore::setNewScreenshot(std::optional<ScreenshotItem> item) {
    m_newScreenshot = std::move(item);
    emit newScreenshotChanged();
}

void ScreenshotStore::markProcessed() {
    if (!m_newScreenshot || m_newScreenshot->isProcessed())
        return;
    m_newScreenshot->setProcessed(true);
    // A 4K frame and its encoding are tens of megabytes that nothing reads any more.
    m_newScreenshot->releaseImage();
    emit newScreenshotChanged();
}

std::optional<QString> ScreenshotStore::pendingImageBase64() const {
    if (!m_newScreenshot || m_newScreenshot->isProcessed())
        return std::nullopt;
    return m_newScreenshot->base64Png().result();
}

void ScreenshotStore::requestPendingImageBase64(QObject* context,
                                                std::function<void(std::optional<QString>)> done) {
    if (!m_newScreenshot || m_newScreenshot->isProcessed()) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // A child of context, so it dies with it and done is never called for a dead receiver.
    auto* watcher = new QFutureWatcher<std::optional<QString>>(context);
    connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(m_newScreenshot->base64Png());
}

} // namespace wexo
