/*
 * Shows whether the source drive may be read, as a symbol with a summary and, when permission is
 * needed, an explanation and buttons on a tinted box. The constructor creates every widget once;
 * apply() then sets their texts, tints and visibility from m_state, both at the start and after
 * each change through setState(). paintEvent() reads the same state for the background. The row
 * checks nothing itself: the buttons only call the reveal and check-again functions.
 */
#include "Backup/UI/BackupAccessRow.h"

#include "Backup/UI/BackupSurface.h"
#include "Downloads/UI/ActivityViews.h"
#include "OS/Desktop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

BackupAccessRow::BackupAccessRow(const BackupAccessState& state, const QString& sourcePath,
                                 std::function<void()> onCheckAgain, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_sourcePath(sourcePath)
    , m_onCheckAgain(std::move(onCheckAgain))
{
    // A default that can be replaced after construction, because the click handler reads the
    // member when it runs.
    revealFolder = [](const QString& path) { os::Desktop::reveal(path); };
    setAccessibleName(QStringLiteral("Disk access"));

    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);

    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    m_symbol = new SymbolView(symbolName(state), QORTheme::textSecondary(), 12);
    line->addWidget(m_symbol, 0, Qt::AlignTop);
    m_summary = BackupViews::text({}, BackupViews::caption(), QORTheme::textSecondary(), true);
    m_summary->setObjectName(QStringLiteral("accessSummary"));
    line->addWidget(m_summary, 1);
    column->addLayout(line);

    m_explanation = BackupViews::text({}, BackupViews::caption(), QORTheme::textSecondary(), true);
    m_explanation->setObjectName(QStringLiteral("accessExplanation"));
    column->addWidget(m_explanation);

    // Both buttons sit in one widget so that the whole line can be hidden together and takes no
    // space in the column.
    m_buttons = new QWidget;
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_showFolder = new QORButton(QORButtonStyle::tertiary, showFolderTitle());
    connect(m_showFolder, &QPushButton::clicked, this, [this] {
        // The path is also read at the click, so setState() needs no new connection. An empty path
        // or an unset function makes the click do nothing; calling an empty std::function would
        // throw.
        if (revealFolder && !m_sourcePath.isEmpty())
            revealFolder(m_sourcePath);
    });
    buttons->addWidget(m_showFolder);
    m_check = new QORButton(QORButtonStyle::tertiary);
    connect(m_check, &QPushButton::clicked, this, [this] {
        if (m_onCheckAgain)
            m_onCheckAgain();
    });
    buttons->addWidget(m_check);
    buttons->addStretch();
    column->addWidget(m_buttons);
    // Must come last: apply() uses the layout and all the widgets above. They also need their
    // parent by then, since showing a widget without one opens it as a window.
    apply();
}

void BackupAccessRow::setState(const BackupAccessState& state, const QString& sourcePath)
{
    // An equal state and path leave the row untouched, so an owner may call this on every refresh
    // without causing a repaint.
    if (state == m_state && sourcePath == m_sourcePath)
        return;
    m_state = state;
    m_sourcePath = sourcePath;
    apply();
}

QString BackupAccessRow::symbolName(const BackupAccessState& state)
{
    switch (state.kind) {
    case BackupAccessState::Kind::needsOK: return QStringLiteral("hand.raised");
    case BackupAccessState::Kind::checking: return QStringLiteral("hourglass");
    case BackupAccessState::Kind::allowed: return QStringLiteral("checkmark.shield");
    // Neither kind has a symbol of its own; both get the plain drive below.
    case BackupAccessState::Kind::unavailable:
    case BackupAccessState::Kind::unknown: break;
    }
    return QStringLiteral("externaldrive");
}

// While the system's prompt is pending, the text points to it first and to the file permissions
// second; otherwise it names only the permissions.
QString BackupAccessRow::explanation(bool waiting)
{
    if (waiting)
        return QStringLiteral("The system is asking whether Corvane may read this drive. Answer the prompt with "
                              "Allow \u2014 or, if it has gone, check the file permissions of the folder or drive "
                              "and make them readable for your user.");
    return QStringLiteral("The system hasn't allowed Corvane to read this drive. Check the file permissions of the "
                          "folder or drive and make them readable for your user.");
}

// The one place where the state becomes visible. Each property is set for every kind or hidden, so
// nothing of the previous state shows through whatever the order of changes.
void BackupAccessRow::apply()
{
    const bool needsOK = m_state.kind == BackupAccessState::Kind::needsOK;
    const bool unknown = m_state.kind == BackupAccessState::Kind::unknown;
    const QORDynamicColor& tint = needsOK ? QORTheme::warningTint() : QORTheme::textSecondary();
    // The padding belongs to the tinted box; without the box the row sits flush with its
    // surroundings.
    layout()->setContentsMargins(needsOK ? QMargins(8, 8, 8, 8) : QMargins());
    m_symbol->setSymbol(symbolName(m_state), tint);
    m_summary->setFont(BackupViews::caption(needsOK ? QFont::DemiBold : QFont::Normal));
    m_summary->setTextColor(tint);
    m_summary->setText(m_state.label());
    m_explanation->setVisible(needsOK);
    // In other states the old text may stay, as the label is hidden.
    if (needsOK)
        m_explanation->setText(explanation(m_state.waiting));
    // needsOK shows both buttons, unknown only "Check now", and the remaining kinds none.
    m_buttons->setVisible(needsOK || unknown);
    m_showFolder->setVisible(needsOK);
    m_check->setText(needsOK ? QStringLiteral("Check again") : QStringLiteral("Check now"));
    // The background depends on the kind, and changes to the child widgets don't by themselves
    // guarantee that the row is repainted.
    update();
}

void BackupAccessRow::paintEvent(QPaintEvent*)
{
    // Other kinds have no background; the child widgets draw themselves.
    if (m_state.kind != BackupAccessState::Kind::needsOK)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Filled without an outline, so the full rectangle is used with no half-pixel inset.
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, QORTheme::warning().color(0.12));
}
