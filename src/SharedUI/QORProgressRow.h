#pragma once
#include <QWidget>

class QHBoxLayout;
class QORLabel;
class QProgressBar;

// How far a run over many files has come: a slim bar (160 by 8) and a
// caption beside it, with room for a trailing button such as Stop.
class QORProgressRow : public QWidget {
    Q_OBJECT
public:
    explicit QORProgressRow(QWidget* parent = nullptr);

    // `done` of `total` on the bar (an empty run shows an empty bar) and `text` beside it.
    void setProgress(qsizetype done, qsizetype total, const QString& text);
    void addTrailing(QWidget* widget);
    QString text() const;

private:
    QHBoxLayout* m_row;
    QProgressBar* m_bar;
    QORLabel* m_label;
};
