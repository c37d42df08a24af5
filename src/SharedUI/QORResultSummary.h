#pragma once
#include "SharedUI/QORDynamicColor.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QBoxLayout;
class QWidget;

// What a batch operation did: a row of counters with an optional Dismiss
// button, an optional note and one danger-coloured line per failed item. It is
// a value; the page builds a new one from each result and adds its parts to
// its own column.
class QORResultSummary {
public:
    struct Count {
        enum class Emphasis { primary, neutral, failure };
        Count(const QString& label, qint64 value, Emphasis emphasis)
            : id(QUuid::createUuid()), label(label), value(value), emphasis(emphasis) {}
        QUuid id;
        QString label;
        qint64 value;
        Emphasis emphasis;
        // Accent for primary; danger for failures from 1 up; otherwise secondary.
        QORDynamicColor numberColor() const;
    };

    struct Failure {
        Failure(const QString& name, const QString& reason) : id(QUuid::createUuid()), name(name), reason(reason) {}
        QUuid id;
        QString name;
        QString reason;
        // "• name: reason"
        QString line() const;
    };

    QORResultSummary(QList<Count> counts, std::optional<QString> note, QList<Failure> failures,
                     std::function<void()> onDismiss = {});

    const QList<Count>& counts() const { return m_counts; }
    const std::optional<QString>& note() const { return m_note; }
    const QList<Failure>& failures() const { return m_failures; }

    // Adds the counter row, the note (when not empty) and the failure lines to
    // `column`, parented to `parent`; returns them so the page can drop them.
    QList<QWidget*> addTo(QBoxLayout* column, QWidget* parent) const;
    // The same parts in a column of their own (14 px apart).
    QWidget* makeWidget(QWidget* parent = nullptr) const;

private:
    QList<Count> m_counts;
    std::optional<QString> m_note;
    QList<Failure> m_failures;
    std::function<void()> m_onDismiss;
};
