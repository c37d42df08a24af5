#pragma once
#include <QDBusVariant>
#include <QObject>

#include <optional>

enum class QORAppearancePolicy { darkOnly, system };

// The two appearances every colour of the kit has a value for.
enum class QORColorScheme { light, dark };

// The process-wide appearance policy. Writing it changes only what
// preferredColorScheme() reports; the live appearance is QORAppearanceState.
namespace QORAppearance {
QORAppearancePolicy policy();
void setPolicy(QORAppearancePolicy policy);
// Dark under darkOnly; no preference under system.
std::optional<QORColorScheme> preferredColorScheme();
} // namespace QORAppearance

// The appearance that every kit colour resolves against when it is drawn.
// One per process: the desktop's colour scheme (freedesktop settings portal,
// else the lightness of the platform palette) unless the application chose
// light or dark. A change re-applies the application palette and repaints
// every widget, so no view needs rebuilding.
class QORAppearanceState : public QObject {
    Q_OBJECT
public:
    static QORAppearanceState& instance();

    QORColorScheme colorScheme() const;
    bool isDark() const { return colorScheme() == QORColorScheme::dark; }

    // The application's choice; nullopt follows the desktop.
    std::optional<QORColorScheme> override() const { return m_override; }
    void setOverride(std::optional<QORColorScheme> scheme);

    // What the desktop asks for.
    QORColorScheme systemColorScheme() const { return m_system; }
    void setSystemColorScheme(QORColorScheme scheme);

    // The desktop's "reduce motion" wish: kit animations then apply at once.
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    // Asks the settings portal for the colour scheme and animation setting
    // (the answers are applied when they arrive; nothing waits for them) and
    // follows its change signal from then on. Without a portal the palette's
    // lightness stays the answer.
    void followSystem();

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onPortalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    QORAppearanceState();
    void applyScheme(QORColorScheme before);

    std::optional<QORColorScheme> m_override;
    QORColorScheme m_system = QORColorScheme::light;
    bool m_reduceMotion = false;
    bool m_following = false;
    // A change signal came before the first answer: the answer is older.
    bool m_schemeSignalled = false;
    bool m_motionSignalled = false;
};
