#pragma once
#include <QWidget>

class QAbstractButton;

// The Help window's content: five cards of short lines on how the app is laid
// out and what it promises, and a footer with the two contact buttons and the
// version. Fixed at 560 by 600; the cards scroll.
class HelpView : public QWidget {
    Q_OBJECT
public:
    struct Section {
        QString title;
        QString systemImage;
        QStringList lines;
    };
    static const QList<Section>& sections();
    // "Version 0.1.0"; "Version 1.0" when the build carries none.
    static QString versionText(const QString& shortVersion);

    explicit HelpView(QWidget* parent = nullptr);

    QAbstractButton* websiteButton() const { return m_website; }
    QAbstractButton* emailButton() const { return m_email; }

private:
    QAbstractButton* m_website;
    QAbstractButton* m_email;
};
