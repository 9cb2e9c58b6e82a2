#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace wexo {

// Whether the desktop blurs what lies behind translucent windows that ask for it. On X11 a
// compositor with that effect (KWin's blur) announces it with a _KDE_NET_WM_BLUR_BEHIND_REGION
// property on the root window while it composites; plain compositors (xcompmgr, picom without
// blur) do not blur. Never available when the application does not run on X11. Main thread only.
class X11BlurBehind : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    X11BlurBehind();

    bool isAvailable() const { return m_available; }
    // Reads the desktop's state again. Changes of the announcement are followed by themselves;
    // a compositor that stops without withdrawing it is noticed here.
    void refresh();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void availableChanged(bool available);

private:
    bool m_available = false;
    quint32 m_announcement = 0;
};

} // namespace wexo
