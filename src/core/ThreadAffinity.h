#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace wexo {

// Runs f on the object's thread: at once when already there, else queued in call order.
template <typename F> void runOnThreadOf(QObject* object, F f) {
    if (QThread::currentThread() == object->thread())
        f();
    else
        QMetaObject::invokeMethod(object, std::move(f), Qt::QueuedConnection);
}

} // namespace wexo
