#pragma once
#include "Settings/LegalDocuments.h"

#include <QWidget>

class QORSegmentBar;
class QVBoxLayout;

// The Legal window's content: a segment per document (Policy, Licence,
// Privacy, Notices) over the selected text, and a footer with a note and
// "Contact Support". Fixed at 620 by 520; always starts on Policy.
class LegalView : public QWidget {
    Q_OBJECT
public:
    explicit LegalView(QWidget* parent = nullptr);

    LegalDocuments::Document selection() const { return m_selection; }
    void setSelection(LegalDocuments::Document document);
    QORSegmentBar* segmentBar() const { return m_bar; }
    // The widget showing the selected document.
    QWidget* documentView() const { return m_document; }
    // The text the selected document shows.
    QString documentText() const;

    // Where an installed copy keeps the full texts, or nothing when it has none.
    static QString footerNote(const QString& programFolder);

private:
    void showSelection();

    LegalDocuments::Document m_selection = LegalDocuments::Document::policy;
    QORSegmentBar* m_bar;
    QVBoxLayout* m_documentLayout;
    QWidget* m_document = nullptr;
    QString m_documentText;
};
