#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace wexo {

// A font as the formatter names it: a family ("Roboto-Regular", "Menlo"), a size in pixels and
// two traits. The display maps the names onto real families.
struct StyledFont {
    QString family;
    double size = 0;
    bool bold = false;
    bool italic = false;

    friend bool operator==(const StyledFont&, const StyledFont&) = default;
};

// A stretch of text with one set of attributes. Absent attributes take the view's defaults.
struct StyledRun {
    QString text;
    std::optional<StyledFont> font;
    std::optional<QColor> foreground;
    std::optional<QColor> background;
    bool underline = false;
    bool strikethrough = false;

    bool sameAttributes(const StyledRun& other) const;
    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

// Formatted text: an ordered list of runs. Appending merges a run into the last one when their
// attributes are equal and drops empty runs; neither changes what is shown.
class StyledText {
public:
    StyledText() = default;
    explicit StyledText(StyledRun run) { append(std::move(run)); }

    void append(StyledRun run);
    void append(const StyledText& other);
    // Sets the foreground of every run (and merges runs that become alike).
    void setForeground(const QColor& colour);

    const QList<StyledRun>& runs() const { return m_runs; }
    QString plainText() const;
    bool isEmpty() const { return m_runs.isEmpty(); }

    friend bool operator==(const StyledText&, const StyledText&) = default;

private:
    QList<StyledRun> m_runs;
};

} // namespace wexo
