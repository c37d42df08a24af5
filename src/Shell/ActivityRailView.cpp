/*
 * Assembles the application's rail: the kit's rail shows the workspaces, and a foot below them
 * holds two icon buttons. Selection lives in the router, which the rail reads and writes through a
 * binding and follows by signal. Appearance lives in the settings in the same way: a click only
 * changes the setting, and the setting's signal then refreshes the button. The router and the
 * settings are kept by reference, so both must outlive this view.
 */
#include "Shell/ActivityRailView.h"

#include "App/AppSettings.h"
#include "App/WorkspaceRouter.h"
#include "SharedUI/QORActivityRail.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A 40 × 40 borderless button drawing one 18 px symbol in a kit colour.
class RailIconButton : public QAbstractButton {
public:
    explicit RailIconButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
    }
    // The tint is kept as a pointer, so the colour must outlive the button; a null tint paints
    // with an invalid QColor. Keeping the dynamic colour lets each paint resolve it afresh.
    void setSymbol(const QString& symbol, const QORDynamicColor* tint)
    {
        m_symbol = symbol;
        m_tint = tint;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Pressed is tested first, because a pressed button is normally under the mouse too: 0.6
        // while held, 1.0 on hover, 0.9 at rest.
        const qreal opacity = isDown() ? 0.6 : (underMouse() ? 1.0 : 0.9);
        // The integer centre of the 40 px button is 19, so the symbol's box starts at 10.5 and
        // ends at 28.5.
        const QRectF box(rect().center().x() - 9 + 0.5, rect().center().y() - 9 + 0.5, 18, 18);
        QORSymbol::paint(p, box, m_symbol, m_tint ? m_tint->color(opacity) : QColor());
        if (hasFocus()) {
            p.setPen(QPen(QORTheme::accent().color(0.6), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
        }
    }
    // The opacity depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    QString m_symbol;
    const QORDynamicColor* m_tint = nullptr;
};

} // namespace

ActivityRailView::ActivityRailView(const QList<Workspace>& workspaces, WorkspaceRouter& router,
                                   AppSettings& settings, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    // The foot is put together first because the rail takes it in its constructor.
    auto* foot = new QWidget;
    auto* footColumn = new QVBoxLayout(foot);
    footColumn->setContentsMargins(0, 0, 0, 0);
    footColumn->setSpacing(8);

    auto* appearance = new RailIconButton;
    appearance->setAccessibleName(QStringLiteral("Appearance"));
    // Only the setting changes here; the button's look follows through appearanceChanged, as it
    // does when the setting is changed elsewhere.
    connect(appearance, &QAbstractButton::clicked, this,
            [this] { m_settings.setAppearance(nextAppearance(m_settings.appearance())); });
    m_appearance = appearance;

    auto* settingsButton = new RailIconButton;
    settingsButton->setSymbol(QStringLiteral("gearshape"), &QORTheme::textSecondary());
    settingsButton->setToolTip(QStringLiteral("Settings"));
    settingsButton->setAccessibleName(QStringLiteral("Settings"));
    connect(settingsButton, &QAbstractButton::clicked, this, [openSettings] {
        if (openSettings)
            openSettings();
    });
    m_settingsButton = settingsButton;
    footColumn->addWidget(appearance, 0, Qt::AlignHCenter);
    footColumn->addWidget(settingsButton, 0, Qt::AlignHCenter);
    // Hidden only once it has a parent: showing a widget that has none
    // makes it a window of its own, which would flash up on screen.
    if (!openSettings)
        settingsButton->hide();

    QList<QORRailItem> items;
    for (const Workspace& w : workspaces)
        items.append({w.id, w.title, w.systemImage});
    // The rail holds no selection of its own: the first function reads the router's current id,
    // the second passes a chosen id to the router.
    QORBinding<QString> selection{[&router] { return router.selectedWorkspaceID(); },
                                  [&router](const QString& id) { router.selectWorkspace(id); }};
    m_rail = new QORActivityRail(items, selection, std::nullopt, false, foot);
    // Selections made outside the rail, for example from a menu, reach it through this signal.
    connect(&router, &WorkspaceRouter::selectedWorkspaceChanged, m_rail, &QORActivityRail::selectionChanged);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_rail);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    // The signal reports later changes only, so the first state is set by hand. It needs
    // m_appearance, which is assigned above.
    refreshAppearanceButton();
    // The appearance setting has its own signal; the button follows it.
    connect(&settings, &AppSettings::appearanceChanged, this, &ActivityRailView::refreshAppearanceButton);
}

// Three clicks lead back to the start: system, dark, light, system. The return after the switch
// covers a value outside the enum.
Appearance ActivityRailView::nextAppearance(Appearance current)
{
    switch (current) {
    case Appearance::system:
        return Appearance::dark;
    case Appearance::dark:
        return Appearance::light;
    case Appearance::light:
        return Appearance::system;
    }
    return Appearance::system;
}

QString ActivityRailView::appearanceName(Appearance appearance)
{
    switch (appearance) {
    case Appearance::system:
        return QStringLiteral("System");
    case Appearance::light:
        return QStringLiteral("Light");
    case Appearance::dark:
        return QStringLiteral("Dark");
    }
    return {};
}

QString ActivityRailView::appearanceToolTip(Appearance current)
{
    // For the system setting this reads "Appearance: System — click for Dark".
    return QStringLiteral("Appearance: %1 \u2014 click for %2")
        .arg(appearanceName(current), appearanceName(nextAppearance(current)));
}

void ActivityRailView::refreshAppearanceButton()
{
    const Appearance current = m_settings.appearance();
    QString symbol = QStringLiteral("circle.lefthalf.filled");
    if (current == Appearance::light)
        symbol = QStringLiteral("sun.max");
    else if (current == Appearance::dark)
        symbol = QStringLiteral("moon");
    // The member has the base type because RailIconButton is local to this source file. The cast
    // holds as long as the constructor stores a RailIconButton there.
    auto* button = static_cast<RailIconButton*>(m_appearance);
    // The accent marks an explicit choice of light or dark; following the system stays in the
    // quiet colour.
    button->setSymbol(symbol, current == Appearance::system ? &QORTheme::textSecondary() : &QORTheme::accent());
    button->setToolTip(appearanceToolTip(current));
    // The accessible name stays "Appearance", so the current value is given as the description.
    button->setAccessibleDescription(appearanceName(current));
}
