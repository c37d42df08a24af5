/*
 * Builds the download page once and then keeps its widgets in step with the link submission, the
 * page model and the settings. Input flows from the widgets into the submission or the model, and
 * refresh() reads the state back and writes it to the widgets whenever the submission or the
 * settings report a change. A change in the page model opens or closes the playlist sheet, while
 * the queue and the file manager only decide whether the activity list is visible. The widgets
 * must exist before the first refresh, so construction builds, connects and then refreshes.
 */
#include "DownloadsView.h"

#include "App/AppSettings.h"
#include "Downloads/Activity/DownloadActivitySection.h"
#include "Downloads/Activity/LinkSubmission.h"
#include "Downloads/Activity/MainViewModel.h"
#include "Downloads/FileDownloadManager.h"
#include "Downloads/QueueViewModel.h"
#include "Downloads/UI/ActivityViews.h"
#include "Downloads/UI/DownloadActivitySectionView.h"
#include "Downloads/UI/PlaylistSelectionSheet.h"
#include "OS/Bookmarks.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORSegmentedSwitch.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>

namespace {
// The row has no parent yet; the layout it is added to gives it one. Both rows made here are
// waiting hints whose visibility refresh() sets.
QWidget* captionRow(const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new BusySpinner(12));
    layout->addWidget(ActivityViews::label(text, QORTextStyle::caption));
    return row;
}

// Cleaning the path first drops a trailing slash, so "/data/Videos/" gives "Videos" rather than an
// empty name. A root such as "/" has no last component, and then the path itself is returned.
QString lastComponent(const QString& path)
{
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? path : name;
}

// The order matters: the row picked in the combo box is used directly as the index into
// os::allCases of the quality type, so each list must follow the order of its enum. Row 2 of the
// video titles, "1080p", selects the third VideoQuality case.
const QStringList videoQualityTitles = {"Best available", "4K", "1080p", "720p", "480p"};
const QStringList audioQualityTitles = {"MP3 320 kbps", "MP3 256 kbps", "MP3 192 kbps", "MP3 128 kbps", "Best audio"};

// The Format and Quality controls share one height so they sit on one line.
constexpr int kPickerHeight = 28;
} // namespace

DownloadsView::DownloadsView(AppSettings& settings, QueueViewModel& queue, QWidget* parent)
    : DownloadsView(settings, queue, FileDownloadManager::shared(), parent)
{
}

// The submission takes the page model by reference, so the model has to be made before it. The
// objects created here are children of the page and go away with it, while the settings, the queue
// and the file manager are only referenced and must live longer.
DownloadsView::DownloadsView(AppSettings& settings, QueueViewModel& queue, FileDownloadManager& files, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_queue(queue)
    , m_files(files)
    , m_model(new MainViewModel(settings, this))
    , m_submission(new LinkSubmission(*m_model, queue, files, settings, this))
    , m_section(new DownloadActivitySection(queue, files, this))
{
    // These are the default panels, and setPanels() replaces both together. The callers check each
    // function before using it, so an unset one acts like a cancelled dialog.
    m_panels.chooseFolder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
        return QORDialogs::chooseOne(parent, {.kind = QORDialogs::FileChooser::Kind::folder,
                                              .directory = start,
                                              .place = QORDialogs::FileChooser::Place::downloads,
                                              .acceptLabel = QStringLiteral("Choose")});
    };
    m_panels.chooseTextFiles = [](QWidget* parent) -> QStringList {
        return QORDialogs::choose(parent, {.kind = QORDialogs::FileChooser::Kind::openFiles,
                                           .nameFilters = {QStringLiteral("Text files (*.txt *.text *.csv *.TXT *.CSV)"),
                                                           QStringLiteral("All files (*)")},
                                           .place = QORDialogs::FileChooser::Place::documents,
                                           .acceptLabel = QStringLiteral("Import")});
    };
    // The slots connected below write to widgets without checking for null, so the widgets are
    // built first. The refresh at the end brings in the state that was already there before any
    // signal could arrive.
    build();
    connect(m_submission, &LinkSubmission::changed, this, &DownloadsView::refresh);
    connect(m_model, &MainViewModel::changed, this, &DownloadsView::syncSheet);
    connect(&m_queue, &QueueViewModel::itemsChanged, this, &DownloadsView::showActivity);
    connect(&m_files, &FileDownloadManager::itemsChanged, this, &DownloadsView::showActivity);
    connect(&m_settings, &AppSettings::changed, this, &DownloadsView::refresh);
    refresh();
}

// The sheet holds references to the page model, and that model is an earlier child of this page,
// so leaving both to the QWidget destructor would delete the model first. The pointer is already
// null if the sheet has deleted itself after closing.
DownloadsView::~DownloadsView()
{
    if (m_sheet)
        delete m_sheet.data();
}

void DownloadsView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(new QORPageHeader(
        QStringLiteral("Download"),
        QStringLiteral("Paste any link — a video page or a direct file. The app works out which it is."),
        QStringLiteral("arrow.down.circle")));

    auto* card = new QORCard(QStringLiteral("Link"), QStringLiteral("link"));
    card->setObjectName(QStringLiteral("linkCard"));
    auto* body = card->body();
    body->setSpacing(12);

    // Entry row.
    auto* entry = new QHBoxLayout;
    entry->setSpacing(8);
    m_field = new QPlainTextEdit;
    m_field->setObjectName(QStringLiteral("linkField"));
    m_field->setPlaceholderText(QStringLiteral("Paste one link or many — one per line or comma-separated"));
    m_field->setFont(QORTheme::monoCallout());
    // Tab moves on to the next control instead of putting a tab character among the links.
    m_field->setTabChangesFocus(true);
    // Without wrapping, one text block is one visible line, which fitFieldHeight() relies on when
    // it counts blocks.
    m_field->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The filter lets eventFilter() see Return before the field turns it into a line break.
    m_field->installEventFilter(this);
    // The height follows the text on each edit, and the submission receives the raw text, line
    // breaks and commas included.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitFieldHeight();
        m_submission->setUrlText(m_field->toPlainText());
    });
    entry->addWidget(m_field, 1);
    auto* paste = new QORButton(QORButtonStyle::secondary, QStringLiteral("Paste"));
    paste->setFixedHeight(32);
    connect(paste, &QPushButton::clicked, this, &DownloadsView::pasteFromClipboard);
    // Aligned to the top, the buttons stay beside the first line when the field grows.
    entry->addWidget(paste, 0, Qt::AlignTop);
    auto* import = new QORButton(QORButtonStyle::secondary, QStringLiteral("Import…"));
    import->setFixedHeight(32);
    import->setToolTip(QStringLiteral("Load links from a .txt or .csv file"));
    connect(import, &QPushButton::clicked, this, &DownloadsView::importLinks);
    entry->addWidget(import, 0, Qt::AlignTop);
    m_clear = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Clear"));
    m_clear->setFixedHeight(32);
    connect(m_clear, &QPushButton::clicked, this, &DownloadsView::clearLinks);
    entry->addWidget(m_clear, 0, Qt::AlignTop);
    body->addLayout(entry);

    // Status line.
    m_statusRow = new QWidget;
    auto* status = new QHBoxLayout(m_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(7);
    m_statusSymbol = new SymbolView(QStringLiteral("play.rectangle"), QORTheme::accent(), 14);
    status->addWidget(m_statusSymbol);
    m_statusText = ActivityViews::label({}, QORTextStyle::caption);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    status->addWidget(m_statusText, 1);
    body->addWidget(m_statusRow);

    // Media options.
    m_mediaRow = new QWidget;
    auto* media = new QHBoxLayout(m_mediaRow);
    media->setContentsMargins(0, 0, 0, 0);
    media->setSpacing(18);
    auto* format = new QVBoxLayout;
    format->setSpacing(6);
    format->addWidget(ActivityViews::label(QStringLiteral("Format"), QORTextStyle::caption));
    auto* picker = new QORSegmentedSwitch({QStringLiteral("Video"), QStringLiteral("Audio (MP3)")});
    picker->setObjectName(QStringLiteral("format"));
    picker->setFixedHeight(kPickerHeight);
    picker->setMaximumWidth(260);
    m_videoMode = picker->segment(0);
    m_audioMode = picker->segment(1);
    // The mode is a plain member of the model, so listeners learn of the new value only through
    // notifyChanged().
    connect(picker, &QORSegmentedSwitch::activated, this, [this](int index) {
        m_model->mode = index == 0 ? DownloadMode::video : DownloadMode::audio;
        m_model->notifyChanged();
    });
    format->addWidget(picker, 0, Qt::AlignLeft);
    media->addLayout(format);
    auto* quality = new QVBoxLayout;
    quality->setSpacing(6);
    quality->addWidget(ActivityViews::label(QStringLiteral("Quality"), QORTextStyle::caption));
    m_quality = new QComboBox;
    m_quality->setObjectName(QStringLiteral("quality"));
    m_quality->setFixedWidth(150);
    m_quality->setFixedHeight(kPickerHeight);
    // QComboBox emits activated only when the user picks a row, so the setCurrentIndex() call in
    // refresh() does not come back here. The mode decides which of the two remembered qualities
    // changes; the other keeps its value for when the mode is switched back.
    connect(m_quality, &QComboBox::activated, this, [this](int index) {
        if (m_model->mode == DownloadMode::video)
            m_model->selectedVideoQuality = os::allCases<VideoQuality>().at(std::size_t(index));
        else
            m_model->selectedAudioQuality = os::allCases<AudioQuality>().at(std::size_t(index));
        m_model->notifyChanged();
    });
    quality->addWidget(m_quality);
    // Both columns hang from the top, so the captions and the controls line up.
    format->addStretch();
    quality->addStretch();
    media->addLayout(quality);
    m_playlistNotice = new QWidget;
    auto* notice = new QHBoxLayout(m_playlistNotice);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(5);
    notice->addWidget(new SymbolView(QStringLiteral("list.bullet"), QORTheme::accent(), 12));
    notice->addWidget(ActivityViews::label(QStringLiteral("Playlist detected"), QORTextStyle::caption, QORTheme::accent()));
    media->addWidget(m_playlistNotice, 0, Qt::AlignBottom);
    media->addStretch();
    body->addWidget(m_mediaRow);

    // Action row.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    m_download = new QORButton(QORButtonStyle::primary, QStringLiteral("Download"));
    m_download->setObjectName(QStringLiteral("download"));
    m_download->setFixedHeight(36);
    connect(m_download, &QPushButton::clicked, m_submission, &LinkSubmission::download);
    actions->addWidget(m_download);
    m_probingRow = captionRow(QStringLiteral("Checking…"));
    actions->addWidget(m_probingRow);
    m_playlistCheckRow = captionRow(QStringLiteral("Checking whether that's a playlist…"));
    actions->addWidget(m_playlistCheckRow);
    actions->addStretch();
    m_folderButton = new QPushButton;
    m_folderButton->setObjectName(QStringLiteral("folderButton"));
    m_folderButton->setFlat(true);
    m_folderButton->setCursor(Qt::PointingHandCursor);
    // The button is only a clickable frame: its icon, text and chevron are child widgets in a
    // layout of its own, so the native border and background are removed.
    m_folderButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* folder = new QHBoxLayout(m_folderButton);
    folder->setContentsMargins(0, 0, 0, 0);
    folder->setSpacing(5);
    folder->addWidget(new SymbolView(QStringLiteral("folder"), std::nullopt, 12));
    m_folderText = ActivityViews::label({}, QORTextStyle::caption2);
    m_folderText->setObjectName(QStringLiteral("folderText"));
    folder->addWidget(m_folderText);
    folder->addWidget(new SymbolView(QStringLiteral("chevron.down"), std::nullopt, 9));
    connect(m_folderButton, &QPushButton::clicked, this, &DownloadsView::chooseFolder);
    actions->addWidget(m_folderButton);
    body->addLayout(actions);

    m_error = ActivityViews::label({}, QORTextStyle::caption, QORTheme::dangerTint());
    m_error->setObjectName(QStringLiteral("inputError"));
    m_error->setWordWrap(true);
    body->addWidget(m_error);
    column->addWidget(card);

    // Activity.
    m_activity = new DownloadActivitySectionView(*m_section);
    m_activityScroll = new QScrollArea;
    m_activityScroll->setObjectName(QStringLiteral("activityScroll"));
    // The section follows the width of the scroll area, so only its height can outgrow the view
    // and need the bar.
    m_activityScroll->setWidgetResizable(true);
    m_activityScroll->setFrameShape(QFrame::NoFrame);
    // The kit's slim bar, and only when the list is longer than its room.
    m_activityScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    qorStyleScrollBar(m_activityScroll->verticalScrollBar());
    m_activityScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_activityScroll->setWidget(m_activity);
    column->addWidget(m_activityScroll, 1);
    // Takes the spare height while the activity list is hidden, so the rows
    // above stay at the top and the notice stays at the foot either way.
    column->addStretch(0);
    // The stretch is the last item at this moment, so its index is count() - 1. showActivity()
    // addresses it by this number, so an item inserted above it later would make the index point
    // at the wrong one.
    m_spacerIndex = column->count() - 1;

    // Notice.
    auto* noticeRow = new QHBoxLayout;
    noticeRow->setSpacing(8);
    noticeRow->addWidget(new SymbolView(QStringLiteral("info.circle"), std::nullopt, 12), 0, Qt::AlignTop);
    auto* noticeText = ActivityViews::label(
        QStringLiteral("For content you own or have permission to download. You're responsible for the source "
                       "site's Terms of Service and applicable law."),
        QORTextStyle::caption2);
    noticeText->setWordWrap(true);
    noticeRow->addWidget(noticeText, 1);
    column->addLayout(noticeRow);
    m_column = column;

    QORPage::fill(this, content, 680, 574);
    // The field is still empty here and gets the height of a single line.
    fitFieldHeight();
}

// Return and the keypad's Enter start the download, and returning true swallows the key so that no
// line break reaches the field. With Shift held the event passes through and the field adds a new
// line.
bool DownloadsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !(key->modifiers() & Qt::ShiftModifier)) {
            m_submission->download();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The field grows with its lines from one to six and scrolls beyond that. With a line spacing of
// 18, a document margin of 4 and a frame width of 1, the extra is 8 + 2 + 4 = 14: one line gives
// 32, three lines give 68, and ten lines are held at six, which gives 122. The lower bound of 32
// matches the buttons beside the field.
void DownloadsView::fitFieldHeight()
{
    const int lines = std::clamp(m_field->document()->blockCount(), 1, 6);
    const int lineHeight = m_field->fontMetrics().lineSpacing();
    const int frame = int(m_field->document()->documentMargin() * 2) + m_field->frameWidth() * 2 + 4;
    m_field->setFixedHeight(std::max(32, lines * lineHeight + frame));
}

// Each value is read afresh from the submission, the model or the settings, so the call needs no
// hint about what changed and may be repeated freely.
void DownloadsView::refresh()
{
    const LinkSubmission& s = *m_submission;
    // The text is replaced only when it differs, because setPlainText() resets the cursor and the
    // undo history. While the user types, both sides are normally equal and the field is left
    // alone.
    if (m_field->toPlainText() != s.urlText()) {
        // Unblocked, setPlainText() would emit textChanged and send the same text back to the
        // submission. The blocked handler also sets the height, so that is done by hand below.
        const QSignalBlocker block(m_field);
        m_field->setPlainText(s.urlText());
        fitFieldHeight();
    }
    m_clear->setEnabled(!s.urlText().isEmpty());

    const QStringList links = s.links();
    // The classification covers the current link only. It decides the status line and the media
    // options when there are fewer than two links; with more, the totals are used instead.
    const auto target = DownloadRouting::classify(s.currentLink());
    m_statusRow->setVisible(!s.urlText().isEmpty());
    if (links.size() >= 2) {
        m_statusSymbol->setSymbol(QStringLiteral("list.bullet"), QORTheme::accent());
        m_statusText->setText(QStringLiteral("%1 links found. Each downloads on its own — files and video pages are "
                                             "told apart automatically.")
                                  .arg(links.size()));
    } else {
        switch (target.kind) {
        case DownloadRouting::Target::Kind::directFile:
            m_statusSymbol->setSymbol(QStringLiteral("doc.badge.arrow.up"), QORTheme::accent());
            break;
        case DownloadRouting::Target::Kind::mediaPage:
            m_statusSymbol->setSymbol(QStringLiteral("play.rectangle"), QORTheme::accent());
            break;
        case DownloadRouting::Target::Kind::unusable:
            m_statusSymbol->setSymbol(QStringLiteral("exclamationmark.circle"), QORTheme::warningTint());
            break;
        }
        m_statusText->setText(target.summary());
    }

    // One media page among several links is enough to offer format and quality. Two direct files
    // and one video page give a count of 1 and show the row, while three direct files hide it.
    const bool media = links.size() >= 2 ? s.mediaPageCount() >= 1
                                         : target.kind == DownloadRouting::Target::Kind::mediaPage;
    m_mediaRow->setVisible(media);
    const bool video = m_model->mode == DownloadMode::video;
    m_videoMode->setChecked(video);
    m_audioMode->setChecked(!video);
    const QStringList& titles = video ? videoQualityTitles : audioQualityTitles;
    // Both lists have five titles, so the count alone cannot tell them apart; the first title
    // does, "Best available" against "MP3 320 kbps". The box is refilled only after a mode switch
    // or when it is still empty.
    if (m_quality->count() != titles.size() || m_quality->itemText(0) != titles.first()) {
        const QSignalBlocker block(m_quality);
        m_quality->clear();
        m_quality->addItems(titles);
    }
    // The position among the enum cases is also the row in the box. A value that is not found
    // gives the number of cases, one past the last valid index.
    const auto indexOf = [](auto value, const auto& cases) {
        return int(std::find(cases.begin(), cases.end(), value) - cases.begin());
    };
    m_quality->setCurrentIndex(video ? indexOf(m_model->selectedVideoQuality, os::allCases<VideoQuality>())
                                     : indexOf(m_model->selectedAudioQuality, os::allCases<AudioQuality>()));
    m_playlistNotice->setVisible(m_model->playlistDetected);

    m_download->setText(s.downloadButtonTitle());
    m_download->setEnabled(s.canDownload());
    m_download->updateGeometry();
    m_probingRow->setVisible(s.isProbing());
    m_playlistCheckRow->setVisible(m_model->playlistLoading);

    // The label shows just the folder's name, while the tooltip of the button carries the full
    // path.
    const QString path = m_settings.downloadFolderPath();
    const QString name = lastComponent(path);
    // One line, cut at its start when the folder's name is long.
    m_folderText->setText(m_folderText->fontMetrics().elidedText(QStringLiteral("Saves to ") + name, Qt::ElideLeft, 280));
    // With no tooltip of its own, the label passes the tooltip event up to the button, whose text
    // is set below.
    m_folderText->setToolTip(QString());
    // A button does not size itself by its layout; a long folder name is cut at its start.
    m_folderButton->setFixedWidth(std::min(320, m_folderButton->layout()->sizeHint().width()));
    m_folderButton->setToolTip(QStringLiteral("Both video and direct downloads land here — ") + path);
    m_folderButton->setAccessibleName(QStringLiteral("Download folder: ") + name + QStringLiteral(". Click to change."));

    // The label takes no room in the card while there is no error.
    m_error->setVisible(s.inputError().has_value());
    m_error->setText(s.inputError().value_or(QString()));

    showActivity();
}

// An entry in either list is enough to show the activity. The scroll area was added with stretch
// 1, so the spacer gets 0 beside it and takes over the 1 when the area is hidden.
void DownloadsView::showActivity()
{
    const bool hasActivity = !m_queue.items().isEmpty() || !m_files.items().isEmpty();
    m_activityScroll->setVisible(hasActivity);
    m_column->setStretch(m_spacerIndex, hasActivity ? 0 : 1);
}

// The flag in the model says whether the sheet should be open, and m_sheet says whether it is.
// Work is done only when the two disagree, so repeated change signals neither open a second sheet
// nor close one twice.
void DownloadsView::syncSheet()
{
    if (m_model->showPlaylistSheet && !m_sheet) {
        // The sheet calls back into the submission once the selection is confirmed. The lambda
        // captures the page, which deletes the sheet before it goes itself.
        m_sheet = new PlaylistSelectionSheet(*m_model, m_settings, [this] { m_submission->startPlaylistDownload(); },
                                             this);
        m_sheet->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once and the sheet reports back through the model, so this slot does
        // not block the signal that led here.
        m_sheet->open();
    } else if (!m_model->showPlaylistSheet && m_sheet) {
        m_sheet->close();
        // Deletion on close is deferred to the event loop, so the QPointer would stay set for a
        // moment. Clearing it now lets a new request open a fresh sheet right away.
        m_sheet = nullptr;
    }
}

void DownloadsView::chooseFolder()
{
    const auto chosen = m_panels.chooseFolder ? m_panels.chooseFolder(this, m_settings.downloadFolderPath())
                                              : std::nullopt;
    // A cancelled or missing panel leaves the stored folder as it was.
    if (!chosen || chosen->isEmpty())
        return;
    // Bookmark and path describe the same folder and are set as a pair; changing just one would
    // leave them pointing to different places.
    m_settings.setDownloadFolderBookmark(os::Bookmarks::make(*chosen));
    m_settings.setDownloadFolderPath(*chosen);
    refresh();
}

void DownloadsView::hideEvent(QHideEvent* event)
{
    // A minimised window hides spontaneously; only a page change counts.
    if (!event->spontaneous() && m_model->playlistLoading) {
        m_model->cancelPlaylistLoading();
        // Clearing the flag and notifying makes syncSheet() close the sheet. This happens only for
        // a listing that was still running, so a sheet with finished entries keeps its flag when
        // the page is hidden.
        if (m_model->showPlaylistSheet) {
            m_model->showPlaylistSheet = false;
            m_model->notifyChanged();
        }
    }
    QWidget::hideEvent(event);
}

// An empty list means that nothing was chosen, and the text in the field is then left untouched.
void DownloadsView::importLinks()
{
    const QStringList paths = m_panels.chooseTextFiles ? m_panels.chooseTextFiles(this) : QStringList();
    if (!paths.isEmpty())
        m_submission->importLinks(paths);
}

// The pasted text replaces everything in the field instead of being added to it. It goes to the
// submission, which owns the text, and refresh() copies it into the field. A clipboard without
// text, such as one holding only an image, changes nothing.
void DownloadsView::pasteFromClipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    m_submission->setUrlText(data->text().trimmed());
}

void DownloadsView::clearLinks() { m_submission->setUrlText(QString()); }

// Null while no sheet is open.
PlaylistSelectionSheet* DownloadsView::playlistSheet() const { return m_sheet.data(); }
