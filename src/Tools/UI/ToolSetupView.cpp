/*
 * Shows the model's rows as a list with a button bar below it. A click calls the model's install
 * functions; the model answers with rowsChanged or busyChanged, and the handlers read its state
 * afresh. updateRows() changes the row widgets in place while the tool ids and their order hold,
 * and otherwise leaves the work to rebuildRows(). Showing the sheet asks the model to refresh. The
 * width is fixed, and the height follows from the wrapped texts.
 */
#include "Tools/UI/ToolSetupView.h"

#include "App/Format/QORFormat.h"
#include "OS/Paths.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPlate.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ToolSetupModel.h"
#include "Tools/ToolSources.h"
#include "Tools/UI/ToolRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The tool list's ground: a rounded, slightly darker panel.
class ToolListPanel : public QORPlate {
public:
    explicit ToolListPanel(QWidget* parent) : QORPlate([] { return QORTheme::insetFill(0.15).color(); }, {}, 8, parent) {}
};

// A wrapped text that takes the height its lines need at the sheet's width.
void wrapToWidth(QORLabel* label)
{
    label->setWrapping(true);
    // Fixed holds the label to the height its wrapped lines need, so spare space in the sheet does
    // not stretch it; the height-for-width flag makes the layout ask for that height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // Without this the palette's Window colour would not be painted and the line would stay
    // invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, qorWithOpacity(QORTheme::border().color(), 0.35));
    line->setPalette(palette);
    return line;
}
} // namespace

ToolSetupView::ToolSetupView(ToolSetupModel& model, std::function<void()> onDone, QWidget* parent)
    : QORBackdrop(parent), m_model(model), m_onDone(std::move(onDone))
{
    // sizeHint() computes the height from width(), so the width has to be settled here, before a
    // caller asks for the size.
    setFixedWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(16);
    // The wrapped texts' heights depend on the width; sizeHint() answers for
    // the fixed width instead of the layout's width-blind minimum.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(new QORLabel(QStringLiteral("Tool Setup"), QORTheme::font(QORFontDesign::rounded, 20, QFont::DemiBold),
                                   QORTheme::textPrimary(), this));
    auto* intro = new QORLabel(QStringLiteral("A few features use trusted open-source tools. Anything missing installs "
                                              "into this app's own folder — no admin password, no package manager, "
                                              "nothing else to manage."),
                               QORType::textStyle(QORTextStyle::callout), QORTheme::textSecondary(), this);
    wrapToWidth(intro);
    header->addWidget(intro);
    layout->addLayout(header);

    m_list = new ToolListPanel(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 4, 0, 4);
    m_listLayout->setSpacing(0);
    layout->addWidget(m_list);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    m_setUp = new QORButton(QORButtonStyle::primary, QStringLiteral("Set up missing tools"), this);
    connect(m_setUp, &QPushButton::clicked, this, [this] { m_model.installMissing(); });
    m_ready = new QWidget(this);
    auto* readyLayout = new QHBoxLayout(m_ready);
    readyLayout->setContentsMargins(0, 0, 0, 0);
    readyLayout->setSpacing(6);
    auto* seal = new QLabel(m_ready);
    seal->setPixmap(QORSymbol::pixmap(QStringLiteral("checkmark.seal.fill"), 16, QORTheme::successTint().color(),
                                      devicePixelRatioF()));
    readyLayout->addWidget(seal);
    readyLayout->addWidget(new QORLabel(QStringLiteral("Everything's ready"),
                                        QORType::textStyle(QORTextStyle::callout, QFont::DemiBold),
                                        QORTheme::successTint(), m_ready));
    m_done = new QORButton(QORButtonStyle::secondary, QStringLiteral("Done"), this);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });
    bar->addWidget(m_setUp);
    bar->addWidget(m_ready);
    bar->addStretch(1);
    bar->addWidget(m_done);
    layout->addLayout(bar);
    m_downloadNote = new QORLabel(QString(), QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary(), this);
    m_downloadNote->setObjectName(QStringLiteral("downloadNote"));
    wrapToWidth(m_downloadNote);
    layout->addWidget(m_downloadNote);

    auto* note = new QORLabel(sourcesNote(), QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary(), this);
    wrapToWidth(note);
    layout->addWidget(note);

    // A row change can alter what is missing, so the button bar follows the rows. A busy change
    // leaves the rows alone and touches only the bar.
    connect(&m_model, &ToolSetupModel::rowsChanged, this, [this] {
        updateRows();
        updateButtonBar();
    });
    connect(&m_model, &ToolSetupModel::busyChanged, this, [this] { updateButtonBar(); });
    // The model may already hold rows, and no signal announces them to a new view, so the first
    // fill is done by hand.
    rebuildRows();
    updateButtonBar();
}

QString ToolSetupView::sourcesNote()
{
    QString folder = ManagedToolPaths::appBinFolder();
    const QString home = os::Paths::home();
    // The slash in the comparison keeps "/home/me2/bin" from matching the home "/home/me". Cutting
    // only the home part leaves the slash in place: "/home/me/x/bin" becomes "~/x/bin".
    if (folder.startsWith(home + QLatin1Char('/')))
        folder = QStringLiteral("~") + folder.mid(home.size());
    return QStringLiteral("Sources: yt-dlp (GitHub official) · ffmpeg/ffprobe (") + ToolSources::ffmpegServiceName() +
           QStringLiteral(" official builds) · exiftool (official repo). Installed to ") + folder +
           QStringLiteral(". Tools already on your computer are used as-is.");
}

QSize ToolSetupView::sizeHint() const
{
    // The layout is asked directly, because its size constraint is switched off and it does not
    // size the sheet itself.
    return {width(), layout()->heightForWidth(width())};
}

bool ToolSetupView::showsEverythingReady() const
{
    // Tells whether the label would show within this sheet, even while the sheet itself is hidden.
    return m_ready->isVisibleTo(this);
}

QSize ToolSetupView::minimumSizeHint() const
{
    return sizeHint();
}

void ToolSetupView::showEvent(QShowEvent* event)
{
    QORBackdrop::showEvent(event);
    // Looks for the tools again on every show, so one installed or removed while the sheet was
    // closed is noticed. The result arrives through rowsChanged.
    m_model.refresh();
}

void ToolSetupView::rebuildRows()
{
    // takeAt() hands over the item but leaves its widget alive as a child of the panel, so both
    // are deleted here. This covers the dividers as well as the rows.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The hash still points at the rows just deleted, so it is emptied before new ones go in.
    m_rows.clear();
    m_order.clear();
    const auto& rows = m_model.rows();
    for (int i = 0; i < rows.size(); ++i) {
        const QString id = rows[i].tool.id;
        // The id is captured by value, since the model's list may be replaced long before the
        // button is clicked.
        auto* row = new ToolRow(rows[i], [this, id] { m_model.install(id); }, m_list);
        row->setVersion(m_model.versionOf(id));
        // Comes after the constructor, whose setRow() call would otherwise bring back the normal
        // icon and button.
        row->setChecking(m_model.isCheckingVersion(id));
        m_rows.insert(id, row);
        m_order << id;
        m_listLayout->addWidget(row);
        // Dividers go between rows only: three rows get two.
        if (i + 1 < rows.size())
            m_listLayout->addWidget(divider(m_list));
    }
}

void ToolSetupView::updateRows()
{
    QStringList order;
    for (const auto& row : m_model.rows())
        order << row.tool.id;
    // A tool added, removed or moved calls for new widgets. For anything else, such as progress
    // ticks during a download, the existing ones are kept.
    if (order != m_order)
        return rebuildRows();
    for (const auto& row : m_model.rows()) {
        // Never null here: m_order matches the model, and rebuildRows() fills the hash and m_order
        // together.
        ToolRow* view = m_rows.value(row.tool.id);
        view->setRow(row);
        using Kind = ToolSetupModel::Status::Kind;
        const bool found = row.status.kind == Kind::found || row.status.kind == Kind::outdated;
        // The model may still know a version for a tool that is now missing or failed, so one is
        // shown only for a found or outdated tool.
        view->setVersion(found ? m_model.versionOf(row.tool.id) : QString());
        // Has to follow setRow(), as it replaces the icon and the button that setRow() has just
        // set.
        view->setChecking(m_model.isCheckingVersion(row.tool.id));
    }
}

QString ToolSetupView::downloadNote() const
{
    return m_downloadNote->isVisibleTo(this) ? m_downloadNote->text() : QString();
}

void ToolSetupView::updateButtonBar()
{
    const bool missing = m_model.hasMissingTools();
    // One click may start a download of hundreds of megabytes: said first.
    qint64 bytes = 0;
    QString sized;
    for (const auto& row : m_model.rows()) {
        if (row.status.kind != ToolSetupModel::Status::Kind::missing)
            continue;
        // Only a missing tool whose size is known ahead counts. If there is none, bytes stays 0
        // and the note is both empty and hidden.
        if (const auto size = ToolSetupModel::approximateDownloadBytes(row.tool)) {
            bytes += *size;
            sized = row.tool.displayName.toLower();
        }
    }
    m_downloadNote->setText(bytes > 0 ? QStringLiteral("This includes the %1, a download of about %2.")
                                            .arg(sized, QORFormat::bytes(bytes))
                                      : QString());
    // The note is a warning before the click, so it goes away once an installation is running.
    m_downloadNote->setVisible(missing && bytes > 0 && !m_model.isBusy());
    m_setUp->setVisible(missing);
    // Stays visible but disabled during an installation, so a second click cannot start another.
    m_setUp->setEnabled(!m_model.isBusy());
    m_ready->setVisible(!missing);
    // Done takes over the primary look when nothing is missing, as the set-up button is then
    // hidden.
    m_done->setButtonStyle(missing ? QORButtonStyle::secondary : QORButtonStyle::primary);
}
