/*
 * Runs the playlist dialog as an editor over state kept elsewhere: the folder name, the prefix and
 * the ticks live in the page model and the numbering in the settings, while the sheet remembers
 * only what it last drew. Edits to the text fields are written to the model and announced, and its
 * changed signal leads to refresh(), which updates the controls and either rebuilds the entry area
 * or just repaints its rows. Cancel does not close the dialog directly; it clears the model's show
 * flag, and the page that opened the sheet closes it in response.
 */
#include "PlaylistSelectionSheet.h"

#include "App/AppSettings.h"
#include "Downloads/Activity/MainViewModel.h"
#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORPageLayouts.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QListView>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

// The sheet's entries as checkable rows, read from the page model.
class PlaylistSelectionSheet::EntryModel : public QAbstractListModel {
public:
    // The sheet is still setting up its members when this runs, so the constructor only stores the
    // reference. As a child of the sheet, the entry model is deleted with it.
    explicit EntryModel(PlaylistSelectionSheet& sheet)
        : QAbstractListModel(&sheet)
        , m_sheet(sheet)
    {
    }

    // The list is flat, so a valid parent, which would be one of the rows, has no children.
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_sheet.m_model.playlistItems.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto& items = m_sheet.m_model.playlistItems;
        // The items are read live, so an index the view took before a reload can lie past the end
        // of a shorter list. It gets an empty value instead of an access out of range.
        if (!index.isValid() || index.row() >= items.size())
            return {};
        const PlaylistItem& item = items.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return m_sheet.previewName(item);
        case Qt::CheckStateRole:
            return item.selected ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
        }
    }

    // Only ticks can be changed. No dataChanged is emitted here; it comes from refresh() when the
    // page model reports its change.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::CheckStateRole)
            return false;
        m_sheet.m_model.setItemSelected(index.row(), Qt::CheckState(value.toInt()) == Qt::Checked);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Without the checkable flag the view would draw the tick but not let the user toggle it.
        return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
    }

    // Nothing is stored here that needs swapping between the two calls; the pair only tells
    // attached views to drop their indexes and read the rows again.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

    void refresh()
    {
        const int rows = rowCount({});
        // An empty list has no last row, and index(-1) would give an invalid range.
        if (rows > 0)
            Q_EMIT dataChanged(index(0), index(rows - 1), {Qt::DisplayRole, Qt::CheckStateRole});
    }

private:
    PlaylistSelectionSheet& m_sheet;
};

PlaylistSelectionSheet::PlaylistSelectionSheet(MainViewModel& model, AppSettings& settings,
                                               std::function<void()> onStartDownload, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_entries(new EntryModel(*this))
    , m_settings(settings)
    , m_onStartDownload(std::move(onStartDownload))
{
    setWindowTitle(QStringLiteral("Playlist Options"));
    setWindowModality(Qt::WindowModal);
    // The content gets at least 520 by 420, and the outer margins of 16 on both sides add 32,
    // which makes 552 by 452.
    setMinimumSize(520 + 32, 420 + 32);
    setPalette(QORTheme::palette(QORAppearanceState::instance().colorScheme()));
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* card = new QORCard;
    outer->addWidget(card);
    auto* column = card->body();
    column->setSpacing(12);

    column->addWidget(ActivityViews::label(QStringLiteral("Playlist Options"), QORTextStyle::headline,
                                           QORTheme::textPrimary(), QFont::DemiBold));

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(ActivityViews::label(QStringLiteral("Folder"), QORTextStyle::body, QORTheme::textPrimary()));
    m_folder = new QLineEdit;
    m_folder->setPlaceholderText(QStringLiteral("Playlist name"));
    m_folder->setObjectName(QStringLiteral("folder"));
    // textEdited fires for typing but not for setText(), so the values refresh() puts into the
    // field are not written back to the model.
    connect(m_folder, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.playlistFolderName = text;
        m_model.notifyChanged();
    });
    folderRow->addWidget(m_folder, 1);
    column->addLayout(folderRow);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(12);
    m_numbers = new QCheckBox(QStringLiteral("Numbers"));
    m_numbers->setObjectName(QStringLiteral("numbers"));
    // Numbering belongs to the settings and not to the page model, so the model sends no signal
    // for it and the preview names are refreshed directly.
    connect(m_numbers, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.setPlaylistNumberingEnabled(on);
        refresh();
    });
    nameRow->addWidget(m_numbers);
    auto* textPart = new QHBoxLayout;
    textPart->setSpacing(8);
    textPart->addWidget(ActivityViews::label(QStringLiteral("Text"), QORTextStyle::body, QORTheme::textPrimary()));
    m_prefix = new QLineEdit;
    m_prefix->setPlaceholderText(QStringLiteral("(optional)"));
    m_prefix->setObjectName(QStringLiteral("prefix"));
    connect(m_prefix, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.playlistItemPrefix = text;
        m_model.notifyChanged();
    });
    textPart->addWidget(m_prefix, 1);
    nameRow->addLayout(textPart, 1);
    column->addLayout(nameRow);

    column->addWidget(ActivityViews::label(
        QStringLiteral("Preview updates live. Prefix text will be placed before the number/title."),
        QORTextStyle::caption));

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(QORTheme::border().color(0.35).name(QColor::HexArgb)));
    column->addWidget(divider);

    // This layout stays for the life of the sheet, and rebuildEntryArea() swaps the one widget
    // inside it.
    m_entryArea = new QVBoxLayout;
    column->addLayout(m_entryArea);
    column->addStretch();

    auto* buttons = new QHBoxLayout;
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
    connect(cancelButton, &QPushButton::clicked, this, &PlaylistSelectionSheet::cancel);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    m_download = new QORButton(QORButtonStyle::primary, QStringLiteral("Download Playlist"));
    m_download->setObjectName(QStringLiteral("downloadPlaylist"));
    connect(m_download, &QPushButton::clicked, this, &PlaylistSelectionSheet::downloadPlaylist);
    buttons->addWidget(m_download);
    column->addLayout(buttons);

    connect(&m_model, &MainViewModel::changed, this, &PlaylistSelectionSheet::refresh);
    // Escape and the window's close button arrive here. When the flag was already cleared, by
    // Cancel or by the page, the check below prevents a second notification.
    connect(this, &QDialog::rejected, this, [this] {
        // A listing still running is ended with the sheet.
        m_model.cancelPlaylistLoading();
        if (m_model.showPlaylistSheet) {
            m_model.showPlaylistSheet = false;
            m_model.notifyChanged();
        }
    });
    refresh();
}

// The prefix comes first, then the number, then the title. With the prefix " Trip ", numbering on,
// index 3 and the title "Lake" the result is "Trip 3. Lake"; with a blank prefix and numbering off
// it is just "Lake".
QString PlaylistSelectionSheet::previewName(const PlaylistItem& item) const
{
    QString name;
    const QString prefix = m_model.playlistItemPrefix.trimmed();
    if (!prefix.isEmpty())
        name = prefix + QLatin1Char(' ');
    if (m_settings.playlistNumberingEnabled())
        name += QString::number(item.playlistIndex) + QStringLiteral(". ");
    return name + item.title;
}

// The flags are written directly and announced once, so a long playlist causes one refresh instead
// of one per entry. An empty list announces nothing.
void PlaylistSelectionSheet::setAllSelected(bool selected)
{
    for (int i = 0; i < m_model.playlistItems.size(); ++i)
        m_model.playlistItems[i].selected = selected;
    if (!m_model.playlistItems.isEmpty())
        m_model.notifyChanged();
}

// The flag must be cleared before the notification, because the page reads it in its slot and
// closes the sheet from there. The sheet's deletion is deferred, so it still exists when
// notifyChanged() returns.
void PlaylistSelectionSheet::cancel()
{
    m_model.cancelPlaylistLoading();
    m_model.showPlaylistSheet = false;
    m_model.notifyChanged();
}

void PlaylistSelectionSheet::downloadPlaylist()
{
    // The button is disabled during loading, and this check also covers a direct call.
    if (m_model.playlistLoading)
        return;
    // The download starts only when the model accepts the selection; otherwise nothing is called.
    if (m_model.confirmPlaylistSelection() && m_onStartDownload)
        m_onStartDownload();
}

void PlaylistSelectionSheet::refresh()
{
    // setText() moves the cursor to the end, so the fields are written only when they differ from
    // the model. This keeps the cursor in place while the user types in the middle of a name.
    if (m_folder->text() != m_model.playlistFolderName)
        m_folder->setText(m_model.playlistFolderName);
    if (m_prefix->text() != m_model.playlistItemPrefix)
        m_prefix->setText(m_model.playlistItemPrefix);
    if (m_numbers->isChecked() != m_settings.playlistNumberingEnabled()) {
        // toggled also fires for changes made in code, which would store the setting again and
        // call refresh() from within itself.
        const QSignalBlocker block(m_numbers);
        m_numbers->setChecked(m_settings.playlistNumberingEnabled());
    }
    m_download->setEnabled(!m_model.playlistLoading);

    // The order sets the priority: loading hides an earlier error or earlier entries, and an error
    // hides entries that are still in the model.
    Area area = Area::empty;
    if (m_model.playlistLoading)
        area = Area::loading;
    else if (m_model.playlistLoadError)
        area = Area::error;
    else if (!m_model.playlistItems.isEmpty())
        area = Area::list;
    // Comparing the ids in order notices a different playlist even when it has the same number of
    // entries.
    QList<QUuid> ids;
    for (const auto& item : m_model.playlistItems)
        ids << item.id;
    // Rebuilding creates a new list view and loses its scroll position, so it is kept for a change
    // of area, error text or entries. Ticking one of 200 entries changes none of these and only
    // repaints the rows.
    if (area != m_area || m_shownError != m_model.playlistLoadError.value_or(QString())
        || (area == Area::list && ids != m_shownIDs)) {
        m_area = area;
        m_shownError = m_model.playlistLoadError.value_or(QString());
        m_shownIDs = ids;
        rebuildEntryArea();
        return;
    }
    // Same entries: only the ticks and the preview names change.
    m_entries->refresh();
}

void PlaylistSelectionSheet::rebuildEntryArea()
{
    // The rebuild can be started by a click on Retry, which sits inside this very widget, so
    // deleting it at once could destroy the button while it is still emitting. Hiding it takes it
    // out of the layout until the event loop deletes it.
    if (m_entryContent) {
        m_entryContent->hide();
        m_entryContent->deleteLater();
    }
    // The previous view may still be attached to the entry model until its deletion, so the rows
    // are announced anew before another view is connected.
    m_entries->reset();
    m_entryContent = new QWidget;
    m_entryContent->setObjectName(QStringLiteral("entryArea"));
    auto* column = new QVBoxLayout(m_entryContent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    switch (m_area) {
    case Area::loading: {
        auto* row = new QHBoxLayout;
        row->addWidget(new SymbolView(QStringLiteral("hourglass"), std::nullopt, 14));
        row->addWidget(ActivityViews::label(QStringLiteral("Loading playlist…"), QORTextStyle::body));
        row->addStretch();
        column->addLayout(row);
        break;
    }
    case Area::error: {
        auto* message = ActivityViews::label(m_shownError, QORTextStyle::caption, QORTheme::dangerTint());
        message->setObjectName(QStringLiteral("error"));
        message->setWordWrap(true);
        column->addWidget(message);
        // Retry only asks the model to load again; the area changes when refresh() sees the
        // loading state.
        auto* retry = ActivityViews::linkButton(QStringLiteral("Retry"), QORTextStyle::body, QORTheme::accent(),
                                                [this] { m_model.reloadPlaylist(); });
        retry->setObjectName(QStringLiteral("retry"));
        column->addWidget(retry, 0, Qt::AlignLeft);
        break;
    }
    case Area::list: {
        auto* header = new QHBoxLayout;
        header->addWidget(ActivityViews::label(QStringLiteral("Items"), QORTextStyle::headline,
                                               QORTheme::textPrimary(), QFont::DemiBold));
        header->addStretch();
        header->addWidget(ActivityViews::linkButton(QStringLiteral("Select all"), QORTextStyle::body,
                                                    QORTheme::accent(), [this] { setAllSelected(true); }));
        header->addWidget(ActivityViews::linkButton(QStringLiteral("Select none"), QORTextStyle::body,
                                                    QORTheme::accent(), [this] { setAllSelected(false); }));
        column->addLayout(header);
        // One row per entry, drawn only when it scrolls into view.
        auto* view = new QListView;
        view->setObjectName(QStringLiteral("entries"));
        view->setFrameShape(QFrame::NoFrame);
        // Equal row heights let the view measure one row instead of asking for the size of each,
        // which matters for long playlists.
        view->setUniformItemSizes(true);
        view->setMaximumHeight(240);
        view->setSpacing(2);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        qorStyleScrollBar(view->verticalScrollBar());
        // A view does not own its model, so the entry model survives each rebuild and serves the
        // next view.
        view->setModel(m_entries);
        column->addWidget(view);
        break;
    }
    case Area::empty:
    case Area::none:
        column->addWidget(ActivityViews::label(QStringLiteral("No playlist items found."), QORTextStyle::caption));
        break;
    }
    // Adding the finished widget to the layout also makes it a child of the dialog's widgets, so
    // from here on it has an owner.
    m_entryArea->addWidget(m_entryContent);
}
