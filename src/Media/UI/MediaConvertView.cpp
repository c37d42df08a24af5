/*
 * Builds the Convert & Trim page and keeps it in step with the conversion model. The constructor
 * lays out an input card, with a drop zone or the job list, and an options card, and passes clicks
 * and edits on to the model. The model's signals do not redraw the page directly: they start a
 * short timer, and refreshNow() then reads the state back from the model into the widgets. Drops
 * and choosers both hand their files over through addPaths().
 */
#include "Media/UI/MediaConvertView.h"

#include "Media/MediaConvertModel.h"
#include "Media/MediaConvertTexts.h"
#include "Media/MediaConvertJobList.h"
#include "Media/UI/MediaConvertJobListView.h"
#include "OS/Desktop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>

namespace {

// A target chip: rounded, accent-filled and outlined when selected.
class TargetChip : public QAbstractButton {
public:
    // The chip keeps no selected state; it calls the given function whenever it is measured or
    // painted. It cannot notice a new selection by itself, so the page has to ask it for a new
    // size and a repaint, as refreshNow() does.
    TargetChip(const QString& text, std::function<bool()> selected, QWidget* parent = nullptr)
        : QAbstractButton(parent)
        , m_selected(std::move(selected))
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text);
    }
    QSize sizeHint() const override
    {
        // Measured with the font that paintEvent() uses. The selected chip is set in a heavier
        // weight, so its wanted size can change with the selection. The additions leave 10 px on
        // the left and right and 5 px above and below.
        const QFontMetrics fm(labelFont());
        return {fm.horizontalAdvance(text()) + 20, fm.height() + 10};
    }

protected:
    QFont labelFont() const
    {
        return QORType::textStyle(QORTextStyle::caption, m_selected() ? QFont::DemiBold : QFont::Normal);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = m_selected();
        // The half pixel inset puts the middle of the 1 px outline on pixel centres, so it stays
        // sharp along the straight sides and is not cut off at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor fill = on ? QORTheme::accent().color(0.2) : QORTheme::insetFill(0.15).color();
        p.setBrush(fill);
        p.setPen(QPen(on ? QORTheme::accent().color() : QORTheme::border().color(), 1));
        p.drawRoundedRect(r, 8, 8);
        p.setFont(labelFont());
        QColor label = on ? QORTheme::accent().color() : QORTheme::textPrimary().color();
        // Disabling fades the label only; fill and outline still tell which target is selected.
        if (!isEnabled())
            label.setAlphaF(0.5);
        p.setPen(label);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    std::function<bool()> m_selected;
};

QORLabel* caption(const QString& text, QORTextStyle style = QORTextStyle::caption, QFont::Weight weight = QFont::Normal)
{
    return new QORLabel(text, QORType::textStyle(style, weight), QORTheme::textSecondary());
}

// Puts the widgets side by side in a new container, which becomes their parent. With
// stretchAfterFirst the free space follows the first widget, so it stays at the left and the
// others move to the right; otherwise the space goes to the end and all are packed to the left.
// The container has no parent yet, so the caller must add it to a layout.
QWidget* hRow(std::initializer_list<QWidget*> widgets, int spacing, bool stretchAfterFirst = false)
{
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    bool first = true;
    for (QWidget* child : widgets) {
        layout->addWidget(child);
        if (first && stretchAfterFirst)
            layout->addStretch(1);
        first = false;
    }
    if (!stretchAfterFirst)
        layout->addStretch(1);
    return w;
}

// Opens either the folder chooser or the file chooser and returns the chosen paths. The callers
// take an empty list to mean that nothing was chosen.
QStringList runDialog(QWidget* parent, bool folders)
{
    using Chooser = QORDialogs::FileChooser;
    if (folders)
        return QORDialogs::choose(parent, {.kind = Chooser::Kind::folder,
                                           .place = Chooser::Place::videos,
                                           .acceptLabel = QStringLiteral("Choose")});
    QStringList patterns;
    // Each extension is listed in lower and upper case, for file choosers that match names
    // case-sensitively: "mp4" gives "*.mp4" and "*.MP4".
    for (const QString& ext : MediaConvertModel::acceptedExtensions())
        patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
    patterns.sort();
    return QORDialogs::choose(parent, {.kind = Chooser::Kind::openFiles,
                                       .nameFilters = {QStringLiteral("Audio and video (%1)")
                                                           .arg(patterns.join(QLatin1Char(' ')))},
                                       .place = Chooser::Place::videos});
}

} // namespace

MediaConvertView::MediaConvertView(MediaConvertModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_refresh(new QTimer(this))
{
    // The choosers are kept as replaceable functions; chooseFiles() and chooseFolder() look them
    // up at each click, so one set later takes effect at once.
    chooseFilesPanel = [](QWidget* parent) { return runDialog(parent, false); };
    chooseFolderPanel = [](QWidget* parent) { return runDialog(parent, true); };

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(QStringLiteral("Convert & Trim"),
                                        QStringLiteral("Extract audio, change format, or cut a clip \u2014 choose one "
                                                       "file or many; output lands beside each original."),
                                        QStringLiteral("film")));

    // Input card.
    m_inputCard = new QORCard(QStringLiteral("Input"), QStringLiteral("tray.and.arrow.down"));
    // This panel and m_listPanel share the input card. refreshNow() shows exactly one of them,
    // depending on whether the queue is empty.
    m_emptyPanel = new QWidget;
    auto* emptyLayout = new QVBoxLayout(m_emptyPanel);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->setSpacing(8);
    m_dropZone = new QORDropZone(QStringLiteral("Drop audio or video here \u2014 one file, many files, or a folder"),
                                 QStringLiteral("mp4 \u00B7 mov \u00B7 mkv \u00B7 webm \u00B7 mp3 \u00B7 m4a \u00B7 wav "
                                                "\u00B7 flac \u2026"),
                                 QStringLiteral("film"));
    m_dropZone->setBrowse([this] { chooseFiles(); }, QStringLiteral("Choose Files\u2026"));
    m_dropZone->setOnDrop([this](const QList<QUrl>& urls) {
        QStringList paths;
        // toLocalFile() gives an empty string for a URL that is no local file; such entries are
        // passed on with the rest.
        for (const QUrl& url : urls)
            paths << url.toLocalFile();
        addPaths(paths);
    });
    // Files dropped anywhere on the card count too; the drop zone lights up
    // for them. Whatever a drop holds goes to the queue, which answers with
    // its message.
    QORDropZone::takeFileDrops(
        m_inputCard, [this](bool targeted) { m_dropZone->setTargeted(targeted); },
        [this](const QStringList& paths) { addPaths(paths); });
    emptyLayout->addWidget(m_dropZone);
    // The system file chooser picks files or a folder, never both at once.
    auto* chooseFolderButton = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Choose Folder\u2026"));
    connect(chooseFolderButton, &QPushButton::clicked, this, &MediaConvertView::chooseFolder);
    emptyLayout->addWidget(hRow({chooseFolderButton}, 0));
    m_inputCard->body()->addWidget(m_emptyPanel);

    m_listPanel = new QWidget;
    auto* listLayout = new QVBoxLayout(m_listPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(10);
    m_summary = new QORLabel({}, QORType::textStyle(QORTextStyle::callout, QFont::Medium), QORTheme::textPrimary());
    m_revealAll = new QORButton(QORButtonStyle::secondary, QStringLiteral("Reveal all"));
    m_clearFinished = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Clear finished"));
    m_add = new QORButton(QORButtonStyle::secondary, QStringLiteral("Add\u2026"));
    m_addFolder = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Add Folder\u2026"));
    m_clear = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Clear"));
    listLayout->addWidget(hRow({m_summary, m_revealAll, m_clearFinished, m_add, m_addFolder, m_clear}, 10, true));
    // The outputs are asked for at the click, so the list is current even if jobs finished after
    // the last refresh.
    connect(m_revealAll, &QPushButton::clicked, this, [this] { os::Desktop::reveal(m_model.doneOutputs()); });
    connect(m_clearFinished, &QPushButton::clicked, this, [this] { m_model.clearFinished(); });
    connect(m_add, &QPushButton::clicked, this, &MediaConvertView::chooseFiles);
    connect(m_addFolder, &QPushButton::clicked, this, &MediaConvertView::chooseFolder);
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.clearAll(); });
    m_list = new MediaConvertJobListView;
    // The view takes its rows straight from the model's job list, which leaves refreshNow() only
    // the height to set.
    m_list->setModel(m_model.jobList());
    // Requests name a job by its id rather than its row number, so they still reach the right job
    // when rows have moved in the meantime.
    connect(m_list, &MediaConvertJobListView::cancelRequested, this, [this](const QUuid& id) { m_model.cancel(id); });
    connect(m_list, &MediaConvertJobListView::removeRequested, this, [this](const QUuid& id) { m_model.remove(id); });
    connect(m_list, &MediaConvertJobListView::revealRequested, this,
            [](const QString& path) { os::Desktop::reveal(path); });
    listLayout->addWidget(m_list);
    m_inputCard->body()->addWidget(m_listPanel);
    column->addWidget(m_inputCard);

    // Options card.
    m_optionsCard = new QORCard(QStringLiteral("Options"), QStringLiteral("slider.horizontal.3"));
    m_optionsCard->body()->setSpacing(14);
    auto* picker = new QWidget;
    auto* pickerLayout = new QVBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(7);
    pickerLayout->addWidget(caption(QStringLiteral("Target"), QORTextStyle::caption, QFont::DemiBold));
    auto* chips = new QWidget;
    auto* chipsLayout = new QHBoxLayout(chips);
    chipsLayout->setContentsMargins(0, 0, 0, 0);
    chipsLayout->setSpacing(6);
    // Each chip captures its own target by value, both for the question whether it is selected and
    // for the click. A click only sets the target in the model; the highlight follows from the
    // model's answer.
    for (MediaTarget target : MediaTargets::all()) {
        auto* chip = new TargetChip(MediaTargets::label(target), [this, target] { return m_model.target() == target; });
        connect(chip, &QAbstractButton::clicked, this, [this, target] { m_model.setTarget(target); });
        chipsLayout->addWidget(chip);
        m_chips << chip;
    }
    chipsLayout->addStretch(1);
    pickerLayout->addWidget(chips);
    m_optionsCard->body()->addWidget(picker);

    m_trimSection = new QWidget;
    auto* trimLayout = new QVBoxLayout(m_trimSection);
    trimLayout->setContentsMargins(0, 0, 0, 0);
    trimLayout->setSpacing(7);
    m_trimSwitch = new QCheckBox(QStringLiteral("Trim"));
    trimLayout->addWidget(m_trimSwitch);
    // Both time fields come from this helper so that they share font and width. They get their
    // parent when hRow() takes them in.
    const auto field = [](const QString& placeholder) {
        auto* edit = new QLineEdit;
        edit->setPlaceholderText(placeholder);
        edit->setFont(QORTheme::monoCallout());
        edit->setFixedWidth(84);
        return edit;
    };
    m_from = field(QStringLiteral("0:00"));
    m_to = field(QStringLiteral("1:23"));
    m_of = caption({});
    m_trimFields = hRow({caption(QStringLiteral("From")), m_from, caption(QStringLiteral("to")), m_to, m_of}, 10);
    trimLayout->addWidget(m_trimFields);
    m_optionsCard->body()->addWidget(m_trimSection);
    connect(m_trimSwitch, &QCheckBox::toggled, this, [this](bool on) { m_model.setTrimEnabled(on); });
    // textEdited reports typing only, not setText(), so refreshNow() can write into the fields
    // without sending the text back to the model. The switch above uses toggled, which
    // setChecked() does emit, and therefore needs a signal blocker there.
    connect(m_from, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setTrimStartText(text); });
    connect(m_to, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setTrimEndText(text); });

    m_convert = new QORButton(QORButtonStyle::primary, QStringLiteral("Convert"));
    m_cancelAll = new QORButton(QORButtonStyle::secondary, QStringLiteral("Cancel all"));
    m_stopAfter = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Stop after current"));
    m_overall = new QProgressBar;
    // Thousandths rather than percent let the bar move in finer steps.
    m_overall->setRange(0, 1000);
    m_overall->setTextVisible(false);
    m_overall->setMaximumWidth(260);
    m_overall->setFixedHeight(6);
    m_overallPercent = new QORLabel({}, QORTheme::monoCaption(), QORTheme::textSecondary());
    m_note = caption({}, QORTextStyle::caption2);
    m_note->setWordWrap(true);
    auto* actions = new QWidget;
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(12);
    for (QWidget* w : {static_cast<QWidget*>(m_convert), static_cast<QWidget*>(m_cancelAll),
                       static_cast<QWidget*>(m_stopAfter)})
        actionsLayout->addWidget(w);
    // The bar and the note both ask for the free space, but refreshNow() shows the bar during a
    // run and the note outside one, so they do not compete for it.
    actionsLayout->addWidget(m_overall, 1);
    actionsLayout->addWidget(m_overallPercent);
    actionsLayout->addWidget(m_note, 1);
    m_optionsCard->body()->addWidget(actions);
    connect(m_convert, &QPushButton::clicked, this, [this] { m_model.convertAll(); });
    connect(m_cancelAll, &QPushButton::clicked, this, [this] { m_model.cancelAll(); });
    connect(m_stopAfter, &QPushButton::clicked, this, [this] { m_model.stopAfterCurrent(); });

    m_message = new QORLabel({}, QORType::textStyle(QORTextStyle::caption), QORTheme::dangerTint());
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_optionsCard->body()->addWidget(m_message);
    column->addWidget(m_optionsCard);
    column->addStretch(1);

    QORScrollingPage::fill(this, content, 940);

    // About ten redraws a second at most, whatever the model reports.
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(100);
    connect(m_refresh, &QTimer::timeout, this, &MediaConvertView::refreshNow);
    // Both signals take the same delayed route, so a burst of progress reports and state changes
    // ends in a single redraw.
    connect(&m_model, &MediaConvertModel::changed, this, &MediaConvertView::scheduleRefresh);
    connect(&m_model, &MediaConvertModel::progressChanged, this, &MediaConvertView::scheduleRefresh);
    // Called directly, so the page starts out with the model's state instead of blank labels until
    // the timer's first run.
    refreshNow();
}

QWidget* MediaConvertView::optionsCard() const
{
    return m_optionsCard;
}

void MediaConvertView::scheduleRefresh()
{
    // A running timer is left alone. Restarting it would push the redraw back as long as signals
    // kept coming: with one every 30 ms, the page would not change until they stopped. This way
    // the signal at 0 ms starts the timer, those at 30, 60 and 90 ms are absorbed, and the redraw
    // comes at about 100 ms.
    if (!m_refresh->isActive())
        m_refresh->start();
}

// Copies the model's state into the widgets. It can run at any time and as often as needed, since
// it sets everything from the model and does not build on what the last call left behind.
void MediaConvertView::refreshNow()
{
    // A redraw that is still pending would only repeat this one.
    m_refresh->stop();
    const auto& jobs = m_model.jobs();
    const bool converting = m_model.isConverting();
    const bool empty = jobs.isEmpty();
    m_emptyPanel->setVisible(empty);
    m_listPanel->setVisible(!empty);
    m_optionsCard->setVisible(!empty);

    // The list takes the height of its rows, up to 280 px, then scrolls.
    // Only the first few rows are measured, however long the list.
    const int listHeight = m_list->rowsHeight(280);
    if (m_list->height() != listHeight)
        m_list->setFixedHeight(listHeight);

    m_summary->setText(MediaConvertTexts::summary(m_model));
    // These two act on finished jobs, so they need at least one of them and wait until the run is
    // over.
    const bool showDoneActions = m_model.doneCount() >= 1 && !converting;
    m_revealAll->setVisible(showDoneActions);
    m_clearFinished->setVisible(showDoneActions);
    m_add->setEnabled(!converting);
    m_addFolder->setEnabled(!converting);
    m_clear->setEnabled(!converting);
    // Every chip is refreshed, because a new target changes the old selection as well as the new
    // one. The geometry is updated too, as the selected label's weight affects the chip's width.
    for (QAbstractButton* chip : std::as_const(m_chips)) {
        chip->setEnabled(!converting);
        chip->updateGeometry();
        chip->update();
    }

    // The trim times belong to a single file, so the section is hidden as soon as the queue holds
    // two.
    m_trimSection->setVisible(jobs.size() == 1);
    if (m_trimSwitch->isChecked() != m_model.trimEnabled()) {
        // Without the blocker, setChecked() would emit toggled and hand the model its own value
        // back as if the user had clicked.
        const QSignalBlocker block(m_trimSwitch);
        m_trimSwitch->setChecked(m_model.trimEnabled());
    }
    m_trimSwitch->setEnabled(!converting);
    m_from->setEnabled(!converting);
    m_to->setEnabled(!converting);
    m_trimFields->setVisible(m_model.trimEnabled());
    // Written only when different, since setText() moves the cursor to the end. While the model
    // holds the text as typed, a refresh in the middle of typing leaves the field alone.
    if (m_from->text() != m_model.trimStartText())
        m_from->setText(m_model.trimStartText());
    if (m_to->text() != m_model.trimEndText())
        m_to->setText(m_model.trimEndText());
    // There may be no duration to show; the label is then hidden and its old text does not matter.
    const auto duration = m_model.singleJobDuration();
    m_of->setVisible(duration.has_value());
    if (duration)
        m_of->setText(QStringLiteral("of ") + MediaConvertModel::durationText(*duration));

    m_convert->setText(MediaConvertTexts::convertButtonTitle(m_model));
    // Failed and cancelled jobs count like waiting ones: three done and one failed leave the
    // button enabled, while a queue of done jobs alone disables it.
    m_convert->setEnabled(!converting &&
                          m_model.waitingCount() + m_model.failedCount() + m_model.cancelledCount() > 0);
    // Cancel all, Stop after current and the overall progress appear only during a run; the note
    // below is shown only outside one.
    m_cancelAll->setVisible(converting);
    m_stopAfter->setVisible(converting);
    m_overall->setVisible(converting);
    m_overallPercent->setVisible(converting);
    // Scaled to the bar's range of 0 to 1000 and cut to a whole number, so 0.4567 gives 456. The
    // progress has to lie between 0 and 1, because QProgressBar ignores values outside its range.
    m_overall->setValue(int(m_model.overallProgress() * 1000));
    m_overallPercent->setText(MediaConvertTexts::percent(m_model.overallProgress()));
    m_note->setVisible(!converting);
    m_note->setText(MediaConvertTexts::note(m_model));
    const auto message = m_model.errorMessage();
    // The label is hidden and emptied when the model has no error, so an old message does not stay
    // behind.
    m_message->setVisible(message.has_value());
    m_message->setText(message.value_or(QString()));
}

// The common way in for dropped and chosen files. beginReading() has to come first, since add()
// takes the token it returns.
void MediaConvertView::addPaths(const QStringList& paths)
{
    const QUuid token = m_model.beginReading();
    m_model.add(paths, token);
}

void MediaConvertView::chooseFiles()
{
    // A chooser that is not set counts as nothing chosen. With an empty result the model is not
    // touched, so no reading begins.
    const QStringList paths = chooseFilesPanel ? chooseFilesPanel(this) : QStringList();
    if (!paths.isEmpty())
        addPaths(paths);
}

void MediaConvertView::chooseFolder()
{
    // Follows the same rules as chooseFiles(); the folder's path goes to the model as it is, and
    // nothing is listed here.
    const QStringList paths = chooseFolderPanel ? chooseFolderPanel(this) : QStringList();
    if (!paths.isEmpty())
        addPaths(paths);
}

void MediaConvertView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can change how much room the rows need, so the list height is measured again.
    // Going through the timer keeps that out of the resize itself and folds the many events of a
    // dragged window edge into a few redraws.
    scheduleRefresh();
}
