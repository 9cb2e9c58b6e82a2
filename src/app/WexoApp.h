#pragma once

#include <QObject>
#include <QString>

namespace wexo {

class AppState;

// The application: starts crash reporting and usage analytics, makes the shared AppState (and
// with it the global shortcuts), then shows the first window in a dark appearance. Every URL the
// application is asked to open goes through openUrl. Main thread only.
class WexoApp : public QObject {
    Q_OBJECT
public:
    explicit WexoApp(QObject* parent = nullptr);

    // Needs the QApplication; the first window appears once the event loop runs.
    void start();
    AppState* appState() const { return m_appState; }

    void openUrl(const QString& url);
    // Another launch asked for the running application: show the window that fits the state.
    void bringToFront();
    // Runs a shortcut's action named as on the command line (`wexo --action NAME`), as its
    // shortcut would; unknown names are ignored.
    void runAction(const QString& action);

    // Fusion with a dark palette, the application's font and icon.
    static void applyDarkAppearance();

private:
    AppState* m_appState = nullptr;
};

} // namespace wexo
