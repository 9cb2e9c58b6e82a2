#include "app/FirstExpose.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace wexo {

namespace {

// Watches every object's events until a window's first expose, which paints the window as it is
// delivered: the job queued then runs after the painting.
class ExposeWatcher : public QObject {
public:
    ExposeWatcher(QObject* context, std::function<void()> done)
        : m_context(context)
        , m_done(std::move(done)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched->isWindowType()) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                if (m_context)
                    m_done();
                deleteLater();
            });
        }
        return false;
    }

private:
    QPointer<QObject> m_context;
    std::function<void()> m_done;
};

} // namespace

void afterFirstExpose(QObject* context, std::function<void()> done) {
    new ExposeWatcher(context, std::move(done));
}

} // namespace wexo
