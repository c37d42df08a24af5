/*
 * Builds the page that turns a media file into subtitles and keeps it in step with its model.
 * Control runs in a circle: a click, drop or dialog answer calls a setter or action of the model,
 * the model announces a change, and the page reads the model's state again and sets its widgets
 * from it. The handlers therefore leave the widgets alone, and the model holds the choices. The
 * cards must all be built before the first refresh, which uses their widgets without null checks.
 */
#include "Speech/UI/FileSubtitlesView.h"

#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPlate.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "Speech/SubtitleFileModel.h"
#include "Speech/UI/ModelPicker.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// Callers may leave the parent out: the label gets one when the layout it is added to becomes part
// of a card.
QORLabel* fileSubtitlesCaption(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QORLabel(text, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary());
    label->setParent(parent);
    return label;
}

QORLabel* caption2Label(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QORLabel(text, QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary());
    label->setParent(parent);
    return label;
}

// The parent must not be null, since its pixel ratio decides the resolution of the pixmap. The
// tint is read once, at the time of the call.
QLabel* symbolLabel(const QString& name, int size, const QORDynamicColor& tint, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QORSymbol::pixmap(name, size, tint.color(), parent->devicePixelRatioF()));
    return label;
}

// Empties a layout whose items are plain widgets. takeAt hands over ownership of the item, so it
// is deleted here, while its widget is left to the event loop through deleteLater. A nested
// layout's widgets would not be deleted, so the layouts cleared this way hold just one widget per
// row.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

const QString fasterNote = QStringLiteral(
    "Faster takes the first good phrasing for every line — about a quarter quicker than Best quality, with an "
    "occasional word chosen differently and coarser timing.");
const QString bestNote = QStringLiteral(
    "Best quality weighs five candidate phrasings for every line. Faster takes the first good one — about a "
    "quarter quicker, with an occasional word chosen differently and coarser timing.");

} // namespace

// The raw pointer is taken from m_keptModel because the move has emptied the parameter. Members
// are initialised in the order of their declaration, so m_keptModel has to be declared before
// m_model. The shared pointer keeps the model alive as long as the page holds it.
FileSubtitlesView::FileSubtitlesView(std::shared_ptr<SubtitleFileModel> model, QWidget* parent)
    : QWidget(parent), m_keptModel(std::move(model)), m_model(m_keptModel.get())
{
    QVBoxLayout* column = qorHeaderedScrollingPage(
        this, QStringLiteral("Subtitles from a File"),
        QStringLiteral("Turn any video or audio file into an .srt subtitle file and a transcript."),
        QStringLiteral("doc.text.magnifyingglass"));
    column->addWidget(buildInputCard());
    column->addWidget(buildOptionsCard());
    column->addWidget(buildResultBox());
    column->addWidget(buildPreviewCard());
    column->addStretch(1);

    connect(m_model, &SubtitleFileModel::changed, this, &FileSubtitlesView::scheduleRefresh);
    // Called directly, since no change has been announced yet and the widgets still lack their
    // texts, values and visibility.
    refresh();
}

// The card holds both the drop zone and the row for the chosen file; refresh shows one of them,
// depending on whether the model has an input.
QWidget* FileSubtitlesView::buildInputCard()
{
    auto* card = new QORCard(QStringLiteral("Input"), QStringLiteral("tray.and.arrow.down"));
    card->body()->setSpacing(10);

    m_dropZone = new QORDropZone(QStringLiteral("Drop a video or audio file"),
                                 QStringLiteral("Generates English .srt subtitles and a plain transcript, saved "
                                                "next to the file."),
                                 QStringLiteral("waveform"), card);
    m_dropZone->setBrowse([this] { chooseFile(); }, QStringLiteral("Choose File…"));
    m_dropZone->setOnDrop([this](const QList<QUrl>& urls) {
        // Every local file is handed to the model in the order of the drop; other addresses are
        // skipped.
        for (const QUrl& url : urls) {
            if (url.isLocalFile())
                m_model->setInput(url.toLocalFile());
        }
    });
    // The whole card takes files too, also when one is chosen (the drop zone
    // is hidden then). The file is taken once the drop has ended.
    QORDropZone::takeFileDrops(card, [](bool) {}, [this](const QStringList& paths) {
        // A delay of zero runs the call when control is back in the event loop. The paths are
        // captured by value because the handler's argument may be gone by then, and with the page
        // as context the call is dropped if the page is destroyed first.
        QTimer::singleShot(0, this, [this, paths] {
            for (const QString& path : paths)
                m_model->setInput(path);
        });
    });
    card->body()->addWidget(m_dropZone);

    m_inputRow = new QWidget(card);
    auto* row = new QHBoxLayout(m_inputRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("waveform"), 20, QORTheme::accent(), m_inputRow));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    m_inputName = new QORLabel({}, QORType::textStyle(QORTextStyle::callout, QFont::Medium), QORTheme::textPrimary());
    m_inputFolder = new QORLabel({}, QORTheme::mono(QORType::captionSize - 1), QORTheme::textSecondary());
    m_inputFolder->setMinimumWidth(80);
    // Plain text keeps a name or folder with characters such as "<b>" from being read as markup.
    m_inputName->setTextFormat(Qt::PlainText);
    m_inputFolder->setTextFormat(Qt::PlainText);
    names->addWidget(m_inputName);
    names->addWidget(m_inputFolder);
    row->addLayout(names, 1);
    row->addSpacing(8);
    auto* change = new QORButton(QORButtonStyle::secondary, QStringLiteral("Change…"), m_inputRow);
    auto* clear = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Clear"), m_inputRow);
    connect(change, &QPushButton::clicked, this, [this] { chooseFile(); });
    connect(clear, &QPushButton::clicked, this, [this] { m_model->clearInput(); });
    row->addWidget(change);
    row->addWidget(clear);
    card->body()->addWidget(m_inputRow);
    return card;
}

// Builds the rows from top to bottom: choices, speed, notes, destination, start button with
// progress, then the live lines and errors. Most labels start out empty, and what is visible or
// enabled is settled by refresh, so a new control needs its counterpart there.
QWidget* FileSubtitlesView::buildOptionsCard()
{
    m_options = new QORCard(QStringLiteral("Options"), QStringLiteral("slider.horizontal.3"));
    auto* body = m_options->body();
    body->setSpacing(12);

    auto* first = new QHBoxLayout;
    first->setSpacing(10);
    first->addWidget(fileSubtitlesCaption(QStringLiteral("Spoken language")));
    m_language = new QComboBox;
    m_language->setFixedWidth(150);
    // Each entry carries its enum value as data. The handler and refresh both go by that value, so
    // the entries can be reordered without changing what they select.
    for (const auto language : SubtitleOptions::allLanguages())
        m_language->addItem(SubtitleOptions::displayName(language), int(language));
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so
    // refresh can set the box without writing back to the model.
    connect(m_language, &QComboBox::activated, this,
            [this](int i) { m_model->setLanguage(SubtitleLanguage(m_language->itemData(i).toInt())); });
    first->addWidget(m_language);
    first->addWidget(fileSubtitlesCaption(QStringLiteral("Output")));
    m_task = new QComboBox;
    m_task->setFixedWidth(190);
    // The enum value travels as item data here too, so the wording of an entry can change freely.
    m_task->addItem(QStringLiteral("English subtitles"), int(SubtitleTask::translateToEnglish));
    m_task->addItem(QStringLiteral("Source transcript"), int(SubtitleTask::transcribeSource));
    m_task->addItem(QStringLiteral("Both (source + English)"), int(SubtitleTask::both));
    connect(m_task, &QComboBox::activated, this,
            [this](int i) { m_model->setTask(SubtitleTask(m_task->itemData(i).toInt())); });
    first->addWidget(m_task);
    m_modelPicker = new ModelPicker;
    // The model itself is the receiver, so Qt ends the connection when either side is destroyed.
    connect(m_modelPicker, &ModelPicker::selectionChanged, m_model, &SubtitleFileModel::setModelChoiceID);
    first->addWidget(m_modelPicker);
    first->addStretch(1);
    body->addLayout(first);

    m_rationale = new ModelRationale;
    body->addWidget(m_rationale);

    auto* speedRow = new QHBoxLayout;
    speedRow->setSpacing(10);
    speedRow->addWidget(fileSubtitlesCaption(QStringLiteral("Speed")));
    m_speedControl = new QWidget;
    m_speedControl->setFixedWidth(190);
    auto* segments = new QHBoxLayout(m_speedControl);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_speed = new QButtonGroup(this);
    // Exclusive means that checking one button unchecks the other, which lets refresh set just the
    // current one.
    m_speed->setExclusive(true);
    for (const auto speed : SubtitleOptions::allSpeeds()) {
        auto* button = new QORButton(QORButtonStyle::secondary, speed == SubtitleSpeed::bestQuality
                                                                    ? QStringLiteral("Best quality")
                                                                    : QStringLiteral("Faster"));
        button->setCheckable(true);
        segments->addWidget(button, 1);
        // The id is the enum value, and refresh finds the button for the model's speed by it.
        // Refresh also casts the group's buttons back to QORButton, so no other kind may be added.
        m_speed->addButton(button, int(speed));
    }
    // idClicked follows clicks and not setChecked, so showing the model's speed in refresh does
    // not set it again.
    connect(m_speed, &QButtonGroup::idClicked, this, [this](int id) { m_model->setSpeed(SubtitleSpeed(id)); });
    speedRow->addWidget(m_speedControl);
    speedRow->addStretch(1);
    body->addLayout(speedRow);

    m_speedNote = caption2Label({});
    m_speedNote->setWrapping(true);
    body->addWidget(m_speedNote);
    // This text is fixed; refresh only shows it for tasks that produce a source transcript.
    m_sourceNote = caption2Label(QStringLiteral("Source transcripts keep the original wording — useful when you "
                                                "want to run your own literal translation over the .srt "
                                                "afterwards."));
    m_sourceNote->setWrapping(true);
    body->addWidget(m_sourceNote);

    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(10);
    saveRow->addWidget(fileSubtitlesCaption(QStringLiteral("Save to")));
    m_folderLabel = new QORLabel({}, QORTheme::mono(QORType::captionSize - 1), QORTheme::textSecondary());
    m_folderLabel->setMinimumWidth(60);
    saveRow->addWidget(m_folderLabel, 1);
    m_chooseFolder = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Choose…"));
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] { chooseFolder(); });
    saveRow->addWidget(m_chooseFolder);
    m_resetFolder = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Reset"));
    // An empty optional stands for no chosen folder, which the label describes as beside the
    // original file.
    connect(m_resetFolder, &QPushButton::clicked, this, [this] { m_model->setOutputFolder(std::nullopt); });
    saveRow->addWidget(m_resetFolder);
    body->addLayout(saveRow);

    auto* generateRow = new QHBoxLayout;
    generateRow->setSpacing(12);
    m_generate = new QORButton(QORButtonStyle::primary, QStringLiteral("Generate subtitles"));
    connect(m_generate, &QPushButton::clicked, this, [this] { m_model->generate(); });
    generateRow->addWidget(m_generate);
    m_progressBar = new QProgressBar;
    // The model's progress is a fraction from 0 to 1; a range of 1000 lets the bar move in tenths
    // of a percent.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->setMaximumWidth(240);
    m_progressBar->setFixedHeight(6);
    // The palette is copied, changed and set again, since palette() gives read-only access. The
    // accent colour is read once, here.
    QPalette bar = m_progressBar->palette();
    bar.setColor(QPalette::Highlight, QORTheme::accent().color());
    m_progressBar->setPalette(bar);
    generateRow->addWidget(m_progressBar, 1);
    m_stageLabel = fileSubtitlesCaption({});
    generateRow->addWidget(m_stageLabel);
    m_neverOverwrites = caption2Label(QStringLiteral("Never overwrites — a name already taken gets a number."));
    generateRow->addWidget(m_neverOverwrites);
    generateRow->addStretch(1);
    body->addLayout(generateRow);

    m_progressBox = new QORPlate([] { return QORTheme::surface().color(); },
                                    [] { return QORTheme::border().color(); });
    auto* boxLayout = new QVBoxLayout(m_progressBox);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    boxLayout->setSpacing(3);
    // The recent lines have a layout of their own, so refresh can clear them without removing the
    // detail label below.
    m_progressLines = new QVBoxLayout;
    m_progressLines->setSpacing(3);
    boxLayout->addLayout(m_progressLines);
    m_progressDetail = new QORLabel({}, QORTheme::mono(12), QORTheme::textSecondary());
    m_progressDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxLayout->addWidget(m_progressDetail);
    body->addWidget(m_progressBox);

    m_error = new QORLabel({}, QORType::textStyle(QORTextStyle::caption), QORTheme::dangerTint());
    m_error->setWrapping(true);
    // The message is shown literally, whatever characters it contains, and can be selected for
    // copying.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_error);
    // Subtitles whose files could not be written wait here for a folder that takes them.
    m_saveKept = new QORButton(QORButtonStyle::secondary, QStringLiteral("Save to Another Folder\u2026"));
    connect(m_saveKept, &QPushButton::clicked, this, [this] { saveKeptElsewhere(); });
    // Stays hidden until a refresh finds that the model has kept subtitles and no run is active.
    m_saveKept->hide();
    body->addWidget(m_saveKept, 0, Qt::AlignLeft);
    return m_options;
}

// The box is built once with empty labels; refresh fills in the count and file names and shows it
// when the model has an output.
QWidget* FileSubtitlesView::buildResultBox()
{
    m_result = new QORPlate([] { return QORTheme::success().color(0.08); },
                               [] { return QORTheme::success().color(0.35); });
    auto* row = new QHBoxLayout(m_result);
    row->setContentsMargins(13, 13, 13, 13);
    row->setSpacing(16);
    row->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), 22, QORTheme::successTint(), m_result));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_resultCount = new QORLabel({}, QORType::textStyle(QORTextStyle::callout, QFont::DemiBold),
                                 QORTheme::textPrimary());
    m_resultFiles = new QORLabel({}, QORTheme::mono(QORType::captionSize - 1), QORTheme::textSecondary());
    m_resultFiles->setWrapping(true);
    texts->addWidget(m_resultCount);
    texts->addWidget(m_resultFiles);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    auto* reveal = new QORButton(QORButtonStyle::secondary, QStringLiteral("Show in Folder"), m_result);
    connect(reveal, &QPushButton::clicked, this, [this] { m_model->revealOutputs(); });
    row->addWidget(reveal);
    return m_result;
}

QWidget* FileSubtitlesView::buildPreviewCard()
{
    m_preview = new QORCard(QStringLiteral("Preview"), QStringLiteral("list.bullet.rectangle"));
    // The rows get a layout inside the card's body, so they can be cleared and rebuilt while the
    // card stays.
    m_previewRows = new QVBoxLayout;
    m_previewRows->setSpacing(4);
    m_preview->body()->addLayout(m_previewRows);
    return m_preview;
}

// Offers the extensions the model accepts as one filter. The dialog answers through a callback, so
// the choice is passed on there and not when this method returns.
void FileSubtitlesView::chooseFile()
{
    QStringList patterns;
    for (const QString& ext : SubtitleFileModel::acceptedExtensions())
        patterns << QStringLiteral("*.") + ext;
    // A QSet has no fixed order, so sorting keeps the filter text the same from run to run: mp4
    // and mkv would read "*.mkv *.mp4".
    patterns.sort();
    QORDialogs::chooseLater(window(),
                            {.kind = QORDialogs::FileChooser::Kind::openFile,
                             .title = QStringLiteral("Choose a video or audio file"),
                             .nameFilters = {QStringLiteral("Audio and video (%1)").arg(patterns.join(u' '))},
                             .place = QORDialogs::FileChooser::Place::videos},
                            [model = QPointer(m_model)](const QStringList& files) {
                                // The QPointer turns null when the model is destroyed, so an
                                // answer that comes after that is ignored. first() needs a list
                                // with at least one entry.
                                if (model)
                                    model->setInput(files.first());
                            });
}

// The dialog starts in the folder already chosen, else in the input's own folder, else with an
// empty start directory.
void FileSubtitlesView::chooseFolder()
{
    QString start;
    if (const auto folder = m_model->outputFolder())
        start = *folder;
    else if (const auto input = m_model->input())
        start = QFileInfo(*input).absolutePath();
    QORDialogs::chooseLater(window(),
                            {.kind = QORDialogs::FileChooser::Kind::folder,
                             .title = QStringLiteral("Choose a folder for the subtitles"),
                             .directory = start,
                             .place = QORDialogs::FileChooser::Place::videos,
                             .acceptLabel = QStringLiteral("Choose")},
                            [model = QPointer(m_model)](const QStringList& folders) {
                                // Only the model is captured and not the page, so the answer needs
                                // no widget of the page.
                                if (model)
                                    model->setOutputFolder(folders.first());
                            });
}

// The folder chosen here goes to saveKeptSubtitles and not to setOutputFolder: it is picked for
// this one save. The dialog starts beside the input, not in the output folder set in the options.
void FileSubtitlesView::saveKeptElsewhere()
{
    QString start;
    if (const auto input = m_model->input())
        start = QFileInfo(*input).absolutePath();
    QORDialogs::chooseLater(window(),
                            {.kind = QORDialogs::FileChooser::Kind::folder,
                             .title = QStringLiteral("Choose a folder for the subtitles"),
                             .directory = start,
                             .place = QORDialogs::FileChooser::Place::documents,
                             .acceptLabel = QStringLiteral("Save")},
                            [model = QPointer(m_model)](const QStringList& folders) {
                                if (model)
                                    model->saveKeptSubtitles(folders.first());
                            });
}

// Model changes come through here, and the redraw is requested from m_refreshLater instead of
// being done in the middle of the model's own call.
void FileSubtitlesView::scheduleRefresh()
{
    m_refreshLater.request();
}

// Sets the page from the model's current state without asking what changed, so it can run at any
// time and any number of times. Only the preview rows are compared with what is already shown.
void FileSubtitlesView::refresh()
{
    const bool running = m_model->isRunning();
    const auto input = m_model->input();

    m_dropZone->setVisible(!input);
    m_inputRow->setVisible(input.has_value());
    // Without an input the old texts stay in the labels, which does no harm as their row is
    // hidden.
    if (input) {
        const QFileInfo info(*input);
        m_inputName->setText(info.fileName());
        // Cutting in the middle keeps both the start of the path and its last folders readable.
        // The width is in pixels, measured with the page's font.
        m_inputFolder->setText(fontMetrics().elidedText(info.absolutePath(), Qt::ElideMiddle, 520));
    }

    m_options->setVisible(input.has_value());
    {
        // The blockers silence both boxes while their index is set and end with this block, so
        // later changes signal as usual. findData gives -1 for a value without an entry, which
        // would leave the box with no selection.
        const QSignalBlocker a(m_language), b(m_task);
        m_language->setCurrentIndex(m_language->findData(int(m_model->language())));
        m_task->setCurrentIndex(m_task->findData(int(m_model->task())));
    }
    // The choices are locked during a run and open again with the refresh after it ends.
    m_language->setEnabled(!running);
    m_task->setEnabled(!running);
    m_modelPicker->refresh(m_model->modelChoiceID());
    m_modelPicker->setEnabled(!running);
    m_rationale->set(m_model->modelSummary(), m_model->translationObjection());
    // Has to come before the loop below, which reads the checked state to pick each button's
    // style.
    m_speed->button(int(m_model->speed()))->setChecked(true);
    // The chosen segment is drawn in the accent style, the other plainly.
    for (QAbstractButton* b : m_speed->buttons())
        static_cast<QORButton*>(b)->setButtonStyle(b->isChecked() ? QORButtonStyle::primary
                                                                  : QORButtonStyle::secondary);
    m_speedControl->setEnabled(!running);
    m_speedNote->setText(m_model->speed() == SubtitleSpeed::faster ? fasterNote : bestNote);
    m_sourceNote->setVisible(m_model->task() != SubtitleTask::translateToEnglish);
    const auto folder = m_model->outputFolder();
    // Cutting on the left keeps the end of the path, where the chosen folder's own name stands.
    m_folderLabel->setText(folder ? fontMetrics().elidedText(*folder, Qt::ElideLeft, 420)
                                  : QStringLiteral("Beside the original file"));
    m_chooseFolder->setEnabled(!running);
    m_resetFolder->setVisible(folder.has_value());
    m_resetFolder->setEnabled(!running);

    m_generate->setText(running ? QStringLiteral("Working…") : QStringLiteral("Generate subtitles"));
    // No model for the job: the rationale line says so and where to get
    // one; a press would only say it again in red.
    m_generate->setEnabled(!running && m_model->resolvedModel().has_value());
    m_progressBar->setVisible(running);
    // The conversion cuts off and does not round: a progress of 0.375 sets the bar to 375 of 1000,
    // and the percentage beside it reads 37%.
    m_progressBar->setValue(int(m_model->progress() * 1000));
    m_stageLabel->setVisible(running);
    // The percentage is only the fallback for when the model names no stage.
    m_stageLabel->setText(m_model->stage().value_or(QString::number(int(m_model->progress() * 100)) + u'%'));
    m_neverOverwrites->setVisible(!running);

    const auto detail = m_model->progressDetail();
    m_progressBox->setVisible(running && detail.has_value());
    // Outside a run the box is hidden and its old contents are left alone until the next detail
    // arrives.
    if (running && detail) {
        // These lines are rebuilt at each refresh during a run, unlike the preview, which is
        // compared first.
        clearLayout(m_progressLines);
        const auto lines = m_model->recentLines();
        for (const auto& line : lines) {
            auto* label = new QORLabel({}, QORTheme::mono(12), QORTheme::textPrimary());
            label->setTextFormat(Qt::PlainText);
            label->setText(fontMetrics().elidedText(line.displayText(), Qt::ElideRight, 820));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_progressLines->addWidget(label);
        }
        // The gap of 3 pixels separates the detail from the lines above and is left out when there
        // are none.
        m_progressDetail->setContentsMargins(0, lines.isEmpty() ? 0 : 3, 0, 0);
        m_progressDetail->setText(*detail);
    }
    const auto error = m_model->errorMessage();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    // During a run the button is hidden even if subtitles are kept, so a save from here cannot be
    // started beside it.
    m_saveKept->setVisible(m_model->hasKeptSubtitles() && !running);

    const auto output = m_model->output();
    m_result->setVisible(output.has_value());
    if (output) {
        m_resultCount->setText(QString::number(output->segmentCount) + QStringLiteral(" subtitle lines"));
        // Only the file names are listed, without their folder; an output with two files reads as
        // both names with a dot between them.
        QStringList names;
        for (const QString& file : output->files())
            names << QFileInfo(file).fileName();
        m_resultFiles->setText(names.join(QStringLiteral(" · ")));
    }

    const auto preview = m_model->previewSegments();
    m_preview->setVisible(!preview.isEmpty());
    // A segment gets its id when it is created and copies keep it, so equal lists of ids mean the
    // same segments in the same order. Text changed under an unchanged id would not be redrawn.
    QList<QUuid> ids;
    for (const auto& segment : preview)
        ids.append(segment.id);
    // Skips the rebuild during the many refreshes that leave the preview as it was, which also
    // keeps text selected in a row. Because of this return, updates for other widgets belong above
    // it.
    if (ids == m_previewShown)
        return;
    // Stored before the rows are rebuilt. An emptied preview also gets here, so its old rows are
    // cleared.
    m_previewShown = ids;
    clearLayout(m_previewRows);
    // The type is spelled out because 12 is an int and size() a qsizetype, and std::min needs both
    // to be the same.
    for (qsizetype i = 0; i < std::min<qsizetype>(12, preview.size()); ++i) {
        // One widget holds the time and text of a line, so clearLayout removes both labels by
        // deleting their row. It has no parent until it is added to the layout.
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        // The comma gives the time the same form as in the SRT document.
        h->addWidget(new QORLabel(SubtitleSegment::srtTimestamp(preview[i].start, QStringLiteral(",")),
                                  QORTheme::mono(11), QORTheme::textSecondary()),
                     0, Qt::AlignTop);
        auto* text = new QORLabel(preview[i].text, QORType::textStyle(QORTextStyle::caption), QORTheme::textPrimary());
        // Recognised text is shown as it is, so angle brackets in it are not taken for markup.
        text->setTextFormat(Qt::PlainText);
        text->setWrapping(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(text, 1);
        m_previewRows->addWidget(row);
    }
    // With 40 segments, 12 rows are shown and this line reads "+ 28 more in the file"; with
    // exactly 12 it is left out.
    if (preview.size() > 12) {
        auto* more = caption2Label(QStringLiteral("+ %1 more in the file").arg(preview.size() - 12));
        more->setContentsMargins(0, 3, 0, 0);
        m_previewRows->addWidget(more);
    }
}
