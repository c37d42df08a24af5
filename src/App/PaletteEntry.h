#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One row of the command palette: a page (or part of one) with the everyday
// words that find it.
struct PaletteEntry {
    QString id;
    QString title;
    QString workspaceTitle;
    QString workspaceID;
    std::optional<QString> segmentID;
    QStringList keywords;

    bool operator==(const PaletteEntry&) const = default;

    // The fixed table, in result order.
    static const QList<PaletteEntry>& all();

    // Entries whose title contains the trimmed, lower-cased query, then those
    // with a keyword containing it, each in table order. An empty query
    // gives every entry.
    static QList<PaletteEntry> filter(const QList<PaletteEntry>& entries, const QString& query);
};
