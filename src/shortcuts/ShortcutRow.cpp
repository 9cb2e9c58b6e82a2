#include "shortcuts/ShortcutRow.h"

#include "shortcuts/ShortcutPillView.h"

#include <QHBoxLayout>
#include <QTextBoundaryFinder>

namespace wexo {

ShortcutRow::ShortcutRow(const QString& shortcuts, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    setShortcuts(shortcuts);
}

void ShortcutRow::setShortcuts(const QString& shortcuts) {
    if (shortcuts == m_shortcuts)
        return;
    m_shortcuts = shortcuts;
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& character : characters(shortcuts))
        m_layout->addWidget(new ShortcutPillView(character, this));
}

QStringList ShortcutRow::characters(const QString& text) {
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        result.append(text.sliced(start, finder.position() - start));
        start = finder.position();
    }
    return result;
}

} // namespace wexo
