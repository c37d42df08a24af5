#pragma once
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

// The About window's content: icon, name, version, tagline, beta notice,
// the maker's badge and links to the maker's site, support and the legal texts.
class AboutView : public QWidget {
    Q_OBJECT
public:
    // `openLegal` opens the Legal window; without it there is no Legal button.
    explicit AboutView(std::function<void()> openLegal = {}, QWidget* parent = nullptr);

    // "Version 1.4 (27) · Beta"; a missing part reads 1.0 and 1.
    static QString versionLine(const std::optional<QString>& shortVersion, const std::optional<QString>& build);
    static QString betaNotice();
    QAbstractButton* websiteButton() const { return m_website; }

private:
    QAbstractButton* m_website = nullptr;
};
