#pragma once

#include "shortcuts/KeyShortcut.h"
#include "shortcuts/ShortcutName.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace wexo {

class ShortcutRegistry;

// Binds a named shortcut: shows the title and the current combination; a click starts
// recording (from the keyboard: Space or Return), the next combination is stored in the
// registry, Escape cancels, Backspace or Delete clears. A combination needs a modifier other
// than Shift and a key whose stored name reads back; a refused one is named and recording goes
// on. A combination that the window system refuses (another program holds it) is shown as not
// active.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    ShortcutRecorder(const QString& title, const ShortcutName& name, ShortcutRegistry& registry,
                     QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    bool isRecording() const { return m_recording; }

signals:
    // After a new combination (or none, when cleared) was stored in the registry.
    void shortcutChanged(const std::optional<wexo::KeyShortcut>& shortcut);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void startRecording();
    void stopRecording();
    void store(const std::optional<KeyShortcut>& shortcut);
    // Says why the combination is not taken and keeps recording.
    void refuse(const QString& reason);
    void showModifiers(Qt::KeyboardModifiers modifiers);
    void refresh();

    // First: making the child widgets below already sends events to event().
    bool m_recording = false;
    ShortcutName m_name;
    ShortcutRegistry& m_registry;
    QPushButton* m_field;
    QLabel* m_hint;
};

} // namespace wexo
