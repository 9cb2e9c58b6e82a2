#pragma once

#include "app/AppServices.h"

#include <QObject>
#include <QString>

#include <memory>

namespace wexo {

class AppState;

// The application: starts crash reporting and usage analytics, makes the services over the
// session's platform and the AppState (and with it the global shortcuts), then shows the first
// window in a dark appearance, and gives the windows the application's icon once the first
// one is on the screen. Every URL the
// application is asked to open goes through openUrl. Main thread only.
class WexoApp : public QObject {
    Q_OBJECT
public:
    explicit WexoApp(SessionKind session, QObject* parent = nullptr);
    ~WexoApp() override;

    // Needs the QApplication; the first window appears once the event loop runs.
    void start();
    AppState* appState() const { return m_appState.get(); }
    // The services made by start().
    AppServices& services() const { return *m_services; }

    void openUrl(const QString& url);
    // Another launch asked for the running application: show the window that fits the state.
    void bringToFront();
    // Runs a shortcut's action named as on the command line (`wexo --action NAME`), as its
    // shortcut would; unknown names are ignored.
    void runAction(const QString& action);

    // Fusion with a dark palette.
    static void applyDarkAppearance();

private:
    SessionKind m_session;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<AppState> m_appState;
};

} // namespace wexo
