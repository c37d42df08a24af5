#pragma once
#include <QWidget>

class CopyButton;
class HashGeneratorState;
class QLabel;
class QPlainTextEdit;
class SelectableTextEditor;

// The Hashes page: MD5, SHA-1, SHA-256 and SHA-512 of the typed text, live.
class HashGeneratorView : public QWidget {
    Q_OBJECT
public:
    explicit HashGeneratorView(HashGeneratorState& state, QWidget* parent = nullptr);
    // The digests shown, in algorithm order.
    QStringList shownDigests() const;

private:
    void refresh();

    HashGeneratorState& m_state;
    SelectableTextEditor* m_editor;
    QList<QPlainTextEdit*> m_digests;
    QList<CopyButton*> m_copies;
};
