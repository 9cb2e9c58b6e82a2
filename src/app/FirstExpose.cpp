#include "app/FirstExpose.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace wexo {

namespace {

// Watches every object's events until a window's first expose, which paints the window as it is
// delivered: the job queued then runs after the painting. A child of the context, it goes with it.
class ExposeWatcher : public QObject {
public:
    ExposeWatcher(QObject* context, std::function<void()> done)
        : QObject(context)
        , m_done(std::move(done)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched->isWindowType()) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_done();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_done;
};

} // namespace

void afterFirstExpose(QObject* context, std::function<void()> done) {
    new ExposeWatcher(context, std::move(done));
}

} // namespace wexo
