#pragma once
#include "SharedUI/QORBinding.h"
#include "TextTools/TextDocument.h"

#include <QPlainTextEdit>

#include <optional>
#include <vector>

// The Text Utilities editing surface: a plain, monospaced text view bound to
// a text and a selection owned elsewhere. Typing and selecting flow into the
// bindings at once; a text changed from outside flows in through sync() and
// collapses the selection to a caret.
//
// The text view turns CR, CR LF, LF, U+2029 and the noncharacters U+FDD0 and
// U+FDD1 into its own line breaks and
// would hand back U+2028 and no-break spaces changed, so the bound text is
// never read back from the view: each edit is found by comparing the view's
// raw content before and after, and only that stretch of the bound text is
// replaced. Line breaks typed get the text's own line ending; a pasted or
// dropped text goes in exactly as it was copied.
// Selections are reported in UTF-16 code units of the bound text.
class SelectableTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    SelectableTextEditor(QORBinding<QString> text, QORBinding<TextSelection> selection, QWidget* parent = nullptr);

    // Brings an outside change of the bound text into the view; nothing
    // happens when the view already shows it. A long text is prepared on a
    // worker and filled in slices across event-loop turns, the view read-only
    // meanwhile.
    void sync();
    bool isFilling() const { return m_fill.has_value() || m_preparing.has_value(); }

    // Hides the view's own: a fill under way keeps the view read-only and
    // applies the wanted state when it ends.
    void setReadOnly(bool readOnly);

    // Positions between the view and the bound text.
    qsizetype textOffset(int viewPosition) const;
    int viewPosition(qsizetype textOffset) const;

protected:
    bool event(QEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    struct Prepared {
        QString display;
        std::vector<int> crlfViewPositions;
        bool equal = false; // the text is canonically what the view shows
    };
    struct Fill {
        QString bound;
        QString display;
        qsizetype filled = 0;
        qsizetype remembered = 0;
    };
    static Prepared prepare(const QString& bound, const QString& shown);
    void startFill(const QString& bound);
    void takePrepared(const QString& bound, quint64 generation, Prepared prepared);
    void fillSlice(quint64 generation);
    void finishFill();
    void showText(const QString& text);
    void takeEdit();
    void reportSelection();
    void indexLineBreaks();
    QString lineEnding() const;

    QORBinding<QString> m_textBinding;
    QORBinding<TextSelection> m_selectionBinding;
    QString m_text;    // the bound text as the view shows it
    QString m_shownBound; // the bound text last brought in
    QString m_display; // the view's raw content for m_text
    std::vector<int> m_crlfViewPositions;
    bool m_applying = false;
    bool m_wantReadOnly = false;
    quint64 m_fillGeneration = 0;
    std::optional<QString> m_preparing; // the bound text a worker prepares
    std::optional<Fill> m_fill;
    // The text being pasted or dropped, while the view inserts it.
    std::optional<QString> m_inserting;
};
