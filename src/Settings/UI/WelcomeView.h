#pragma once
#include "SharedUI/QORBackdrop.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QUuid>

#include <functional>

class AppSettings;
class QORButton;
class PolicySheet;

// The first thing a new user sees: four highlights, the working principles,
// the policy, and "Get started", which records that the policy was accepted.
class WelcomeView : public QORBackdrop {
    Q_OBJECT
public:
    struct Highlight {
        QUuid id;
        QString title;
        QString detail;
        QString systemImage;
        QColor tint;
    };
    static QList<Highlight> makeHighlights();
    static const QStringList& principles();

    explicit WelcomeView(AppSettings& settings, QWidget* parent = nullptr);

    const QList<Highlight>& highlights() const { return m_highlights; }
    QORButton* getStartedButton() const { return m_getStarted; }
    QORButton* readPolicyButton() const { return m_readPolicy; }

private:
    AppSettings& m_settings;
    QList<Highlight> m_highlights;
    QORButton* m_getStarted;
    QORButton* m_readPolicy;
};

// The Welcome sheet over the main window. It stays until the policy is
// accepted: Escape and the window's close do nothing. While the setting asks
// for it, the policy is shown in a sheet of its own over this one.
class WelcomeSheet : public QDialog {
    Q_OBJECT
public:
    // `quit` is what Ctrl+Q does while the sheet holds the window.
    WelcomeSheet(AppSettings& settings, QWidget* parent, std::function<void()> quit = {});

    WelcomeView* view() const { return m_view; }
    PolicySheet* policySheet() const;

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void follow();

    AppSettings& m_settings;
    WelcomeView* m_view;
    QPointer<PolicySheet> m_policy;
};
