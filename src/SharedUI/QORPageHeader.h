#pragma once
#include <QWidget>

class QORLabel;
class QHBoxLayout;
class QVBoxLayout;

// The first section of almost every page: optional accent symbol and title,
// the subtitle under it (wrapping, never cut), and caller content at the right
// end, lined up with the title line.
class QORPageHeader : public QWidget {
    Q_OBJECT
public:
    QORPageHeader(const QString& title, const QString& subtitle, const QString& systemImage = {},
                  QWidget* trailing = nullptr, QWidget* parent = nullptr);

    QWidget* trailing() const { return m_trailing; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void alignTrailing();

    QORLabel* m_title;
    QORLabel* m_subtitle;
    QWidget* m_trailing;
    QVBoxLayout* m_trailingColumn;
};
