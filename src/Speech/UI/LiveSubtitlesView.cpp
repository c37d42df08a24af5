/*
 * Builds the page that runs a live captioning session: its options, start and stop, the overlay,
 * the latest lines and saving. State goes round in one direction: the controls write to the
 * session, and when the session or its overlay model signals a change, refresh() copies the state
 * back into the widgets made by the build functions. The page itself holds the outcome of the last
 * save and the last overlay message. The cards must be built before the first refresh(), which
 * uses their widgets without null checks. A save goes from saveSession() through a worker to
 * savedSession(), which also stores the folder for next time.
 */
#include "Speech/UI/LiveSubtitlesView.h"

#include "App/WorkspaceRouter.h"
#include "OS/Desktop.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPlate.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "Speech/LiveSubtitleSession.h"
#include "Speech/SubtitleOverlayModel.h"
#include "Speech/UI/ModelPicker.h"
#include "Speech/UI/SubtitleOverlayController.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>
#include <functional>

namespace {

// Comes back without a parent; the layout it is added to gives it one, and with that an owner. The
// same holds for liveCaption2Label().
QORLabel* liveCaptionLabel(const QString& text)
{
    return new QORLabel(text, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary());
}

QORLabel* liveCaption2Label(const QString& text)
{
    return new QORLabel(text, QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary());
}

// Takes the font by value and swaps the family alone, so the size and weight of the text style
// passed in are kept.
QFont monospaced(QFont font)
{
    font.setFamily(QORType::family(QORFontDesign::monospaced));
    return font;
}

// The pixmap is drawn once, with the tint's colour and the parent's pixel ratio at the time of the
// call, so parent must not be null.
QLabel* liveSymbolLabel(const QString& name, int size, const QORDynamicColor& tint, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QORSymbol::pixmap(name, size, tint.color(), parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignTop);
    return label;
}

// A rounded box filled with a tint, holding one row (the autosave box, the
// skipped-chunks warning, the privacy note).
class TintedBox final : public QORPlate {
public:
    // The row is installed as the box's own layout, so whatever is added through row() becomes a
    // child of the box and is shown, hidden and deleted with it.
    TintedBox(Color fill, int inset, QWidget* parent = nullptr)
        : QORPlate(std::move(fill), {}, 8, parent), m_row(new QHBoxLayout(this))
    {
        m_row->setContentsMargins(inset, inset, inset, inset);
        m_row->setAlignment(Qt::AlignTop);
    }
    QHBoxLayout* row() const { return m_row; }

private:
    QHBoxLayout* m_row;
};

// The red dot of the live indicator.
class LiveDot final : public QWidget {
public:
    explicit LiveDot(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With the default pen, drawEllipse() would also draw an outline round the dot.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawEllipse(rect());
    }
};

} // namespace

// The session is held by reference and must outlive the page.
LiveSubtitlesView::LiveSubtitlesView(LiveSubtitleSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    // The overlay controller is a child of the session, not of the page, so captions can stay on
    // screen after the page is deleted. A page opened later finds the overlay already set and
    // makes no second one.
    if (!m_session.overlay()) {
        auto* controller = new SubtitleOverlayController(m_session.overlayModel(), &m_session);
        m_session.setOverlay(controller);
    }
    // The session hands out its overlay as a more general type, hence the cast; an overlay of
    // another class is accepted but reports no save failures here. With the page as the
    // connection's context, Qt drops the connection when the page is deleted, while the controller
    // lives on.
    if (auto* controller = dynamic_cast<SubtitleOverlayController*>(m_session.overlay())) {
        connect(controller, &SubtitleOverlayController::saveFailed, this, [this](const QString& message) {
            m_overlayMessage = message;
            scheduleRefresh();
        });
    }

    // Held as a replaceable function that saveSession() calls. Both nullopt and an empty string
    // mean that nothing was chosen.
    chooseSaveLocation = [](QWidget* parent, const QString& proposedName,
                            const QString& folder) -> std::optional<QString> {
        // The dialog adds the extension itself, so its replace question names the real file.
        return QORDialogs::chooseOne(parent, {.kind = QORDialogs::FileChooser::Kind::save,
                                              .title = QStringLiteral("Save Session"),
                                              .nameFilters = {QStringLiteral("SubRip subtitles (*.srt)")},
                                              .directory = folder,
                                              .place = QORDialogs::FileChooser::Place::documents,
                                              .suggestedName = proposedName,
                                              .defaultSuffix = QStringLiteral("srt")});
    };

    // The order of the addWidget() calls is the order on the page, and the stretch at the end
    // keeps the cards together at the top when there is height to spare.
    QVBoxLayout* column = qorHeaderedScrollingPage(
        this, QStringLiteral("Live Subtitles"),
        QStringLiteral("English captions for whatever this computer is playing, as it plays."),
        QStringLiteral("waveform.badge.mic"));
    column->addWidget(buildCaptionsCard());
    column->addWidget(buildNowSayingCard());
    column->addWidget(buildSaveCard());
    column->addWidget(buildPrivacyNote());
    column->addStretch(1);

    connect(&m_session, &LiveSubtitleSession::changed, this, &LiveSubtitlesView::scheduleRefresh);
    connect(m_session.overlayModel(), &SubtitleOverlayModel::changed, this, &LiveSubtitlesView::scheduleRefresh);
    // The build functions leave the changing labels empty and the optional rows visible; this
    // first call fills in and hides what the session's present state asks for.
    refresh();
}

// The handlers connected here change the session and leave the widgets alone. Labels, visibility
// and enabled states are set in refresh(), so they also come out right when the session changes by
// some other route.
QWidget* LiveSubtitlesView::buildCaptionsCard()
{
    auto* card = new QORCard(QStringLiteral("Live Captions"), QStringLiteral("waveform.badge.mic"));
    card->setObjectName(QStringLiteral("Live Captions"));
    QVBoxLayout* body = card->body();
    body->setSpacing(12);

    auto* options = new QHBoxLayout;
    options->setSpacing(10);
    options->addWidget(liveCaptionLabel(QStringLiteral("Spoken language")));
    m_language = new QComboBox;
    m_language->setFixedWidth(160);
    // The enum value travels as item data, so the handler below and the findData() in refresh()
    // depend on the value and not on the position in the list.
    for (SubtitleLanguage language : SubtitleOptions::allLanguages())
        m_language->addItem(SubtitleOptions::displayName(language), int(language));
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        m_session.setLanguage(SubtitleLanguage(m_language->itemData(index).toInt()));
    });
    options->addWidget(m_language);
    m_translate = new QCheckBox(QStringLiteral("Translate to English"));
    m_translate->setFont(QORType::textStyle(QORTextStyle::caption));
    connect(m_translate, &QCheckBox::toggled, this, [this](bool on) { m_session.setTranslateToEnglish(on); });
    options->addWidget(m_translate);
    m_modelPicker = new ModelPicker;
    connect(m_modelPicker, &ModelPicker::selectionChanged, this,
            [this](const QString& id) { m_session.setModelChoiceID(id); });
    options->addWidget(m_modelPicker);
    options->addStretch(1);
    body->addLayout(options);

    m_rationale = new ModelRationale;
    body->addWidget(m_rationale);

    // Without a model nothing can be captioned: the way to get one leads.
    m_setUpModel = new QORButton(QORButtonStyle::primary, QStringLiteral("Open Settings \u203a Tools"));
    m_setUpModel->setObjectName(QStringLiteral("setUpModel"));
    connect(m_setUpModel, &QPushButton::clicked, this,
            [] { WorkspaceRouter::shared().openSettings(QStringLiteral("tools")); });
    m_start = new QORButton(QORButtonStyle::primary, QStringLiteral("Start listening"));
    connect(m_start, &QPushButton::clicked, this, [this] { m_session.start(); });
    m_stop = new QORButton(QORButtonStyle::danger, QStringLiteral("Stop"));
    connect(m_stop, &QPushButton::clicked, this, [this] { m_session.stop(); });
    m_overlayToggle = new QORButton(QORButtonStyle::secondary, QStringLiteral("Show overlay"));
    connect(m_overlayToggle, &QPushButton::clicked, this, [this] { m_session.toggleOverlay(); });
    m_lockToggle = new QORButton(QORButtonStyle::secondary, QStringLiteral("Move overlay…"));
    connect(m_lockToggle, &QPushButton::clicked, this, [this] { m_session.toggleOverlayLock(); });
    auto* reset = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Reset position"));
    reset->setToolTip(QStringLiteral("Bring the captions back to the screen your pointer is on"));
    connect(reset, &QPushButton::clicked, this, &LiveSubtitlesView::resetOverlayPosition);
    // The dot and the counters share one widget so that refresh() can hide or show them together.
    m_indicator = new QWidget;
    auto* indicator = new QHBoxLayout(m_indicator);
    indicator->setContentsMargins(0, 0, 0, 0);
    indicator->setSpacing(6);
    indicator->addWidget(new LiveDot, 0, Qt::AlignVCenter);
    m_counters = liveCaption2Label(QString());
    m_counters->setFont(monospaced(QORType::textStyle(QORTextStyle::caption2)));
    indicator->addWidget(m_counters, 0, Qt::AlignVCenter);
    // The buttons for setup, start and stop all sit in this row; refresh() decides which of them
    // show. For example, a running session shows Stop and hides the other two.
    body->addLayout(
        QORCard::actionRow({m_setUpModel, m_start, m_stop, m_overlayToggle, m_lockToggle, reset}, {m_indicator}));

    m_status = new QORLabel(QString(), QORType::textStyle(QORTextStyle::caption), QORTheme::accent());
    m_status->setWrapping(true);
    body->addWidget(m_status);
    m_error = new QORLabel(QString(), QORType::textStyle(QORTextStyle::caption), QORTheme::dangerTint());
    m_error->setWrapping(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_error);
    return card;
}

// Makes the caption labels once, as many as the session's maxLines at this moment. refresh() then
// reuses them, so new captions change text and visibility without creating widgets.
QWidget* LiveSubtitlesView::buildNowSayingCard()
{
    m_nowSaying = new QORCard(QStringLiteral("Now Saying"), QStringLiteral("text.bubble"));
    m_nowSaying->setObjectName(QStringLiteral("Now Saying"));
    QVBoxLayout* body = m_nowSaying->body();
    body->setSpacing(8);
    m_waiting = new QORLabel(QStringLiteral("Waiting for speech…"), QORType::textStyle(QORTextStyle::callout),
                             QORTheme::textSecondary());
    m_waiting->setAlignment(Qt::AlignCenter);
    m_waiting->setContentsMargins(0, 18, 0, 18);
    body->addWidget(m_waiting);
    QFont lineFont = QORType::system(15, QFont::Medium);
    lineFont.setFamily(QORType::family(QORFontDesign::rounded));
    for (int i = 0; i < m_session.captions().maxLines; ++i) {
        auto* line = new QORLabel(QString(), lineFont, QORTheme::textPrimary());
        // Recognised speech is shown as it is. With automatic format detection, a line that
        // happened to look like markup would be rendered as rich text.
        line->setTextFormat(Qt::PlainText);
        line->setWrapping(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->addWidget(line);
        m_lines << line;
    }
    return m_nowSaying;
}

// Builds every row the card can have, including the autosave box, its error, the skipped-chunks
// warning and the save result. refresh() hides those that don't apply, and the whole card while
// the session has no segments.
QWidget* LiveSubtitlesView::buildSaveCard()
{
    m_saveCard = new QORCard(QStringLiteral("Save Session"), QStringLiteral("square.and.arrow.down"));
    m_saveCard->setObjectName(QStringLiteral("Save Session"));
    QVBoxLayout* body = m_saveCard->body();
    body->setSpacing(11);

    auto* autosave = new TintedBox([] { return QORTheme::success().color(0.08); }, 9);
    m_autosaveBox = autosave;
    autosave->row()->setSpacing(8);
    autosave->row()->addWidget(liveSymbolLabel(QStringLiteral("checkmark.circle"), 14, QORTheme::successTint(), autosave));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new QORLabel(QStringLiteral("Saving automatically as you go"),
                                  QORType::textStyle(QORTextStyle::caption, QFont::Medium), QORTheme::textPrimary()));
    m_autosavePath = new QORLabel(QString(), monospaced(QORType::system(11)), QORTheme::textSecondary());
    m_autosavePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_autosavePath->setMinimumWidth(80);
    // With the horizontal hint ignored, a long path can't widen the card; the label takes the
    // width that is left, down to the minimum of 80. refresh() shortens the text to suit.
    m_autosavePath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_autosavePath);
    autosave->row()->addLayout(texts, 1);
    autosave->row()->addSpacing(8);
    auto* show = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Show"));
    connect(show, &QPushButton::clicked, this, [this] { m_session.revealAutosave(); });
    autosave->row()->addWidget(show, 0, Qt::AlignTop);
    body->addWidget(autosave);

    m_autosaveError = new QORLabel(QString(), QORType::textStyle(QORTextStyle::caption), QORTheme::dangerTint());
    m_autosaveError->setWrapping(true);
    body->addWidget(m_autosaveError);

    auto* note = liveCaptionLabel(QStringLiteral("Live captions are timed from the moment you pressed Start. If you "
                                             "started part-way into a film, shift them by how far in you were and "
                                             "the file will line up."));
    note->setWrapping(true);
    body->addWidget(note);

    auto* shift = new QHBoxLayout;
    shift->setSpacing(10);
    shift->addWidget(liveCaptionLabel(QStringLiteral("Shift by")));
    m_shift = new QDoubleSpinBox;
    m_shift->setLocale(QLocale());
    m_shift->setRange(-1e7, 1e7); // no bound the user would meet
    m_shift->setDecimals(2);
    m_shift->setSingleStep(1);
    m_shift->setKeyboardTracking(false); // a typed value counts once committed
    m_shift->setAlignment(Qt::AlignRight);
    m_shift->setFixedWidth(96);
    connect(m_shift, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        // A value the session already holds is not written again.
        if (value != m_session.saveOffsetSeconds())
            m_session.setSaveOffsetSeconds(value);
    });
    shift->addWidget(m_shift);
    shift->addWidget(liveCaptionLabel(QStringLiteral("seconds")));
    m_resetShift = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Reset"));
    // Sets the session's value alone; the spin box follows at the next refresh(), which also hides
    // this button once the shift is 0.
    connect(m_resetShift, &QPushButton::clicked, this, [this] { m_session.setSaveOffsetSeconds(0); });
    shift->addWidget(m_resetShift);
    shift->addStretch(1);
    shift->addSpacing(8);
    m_span = liveCaption2Label(QString());
    m_span->setFont(monospaced(QORType::textStyle(QORTextStyle::caption2)));
    shift->addWidget(m_span);
    body->addLayout(shift);

    auto* skipped = new TintedBox([] { return QORTheme::warning().color(0.1); }, 9);
    m_skippedBox = skipped;
    skipped->row()->setSpacing(8);
    skipped->row()->addWidget(
        liveSymbolLabel(QStringLiteral("exclamationmark.triangle"), 14, QORTheme::warningTint(), skipped));
    m_skippedText = liveCaption2Label(QString());
    m_skippedText->setWrapping(true);
    skipped->row()->addWidget(m_skippedText, 1);
    body->addWidget(skipped);

    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(10);
    m_saveButton = new QORButton(QORButtonStyle::primary, QStringLiteral("Save a copy…"));
    connect(m_saveButton, &QPushButton::clicked, this, &LiveSubtitlesView::saveSession);
    saveRow->addWidget(m_saveButton);
    m_lineCount = liveCaption2Label(QString());
    saveRow->addWidget(m_lineCount);
    saveRow->addStretch(1);
    saveRow->addSpacing(8);
    m_reveal = new QORButton(QORButtonStyle::secondary, QStringLiteral("Show in Folder"));
    connect(m_reveal, &QPushButton::clicked, this, &LiveSubtitlesView::revealSavedFile);
    saveRow->addWidget(m_reveal);
    body->addLayout(saveRow);

    m_saveResult = new QORLabel(QString(), QORType::textStyle(QORTextStyle::caption), QORTheme::successTint());
    m_saveResult->setWrapping(true);
    m_saveResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_saveResult);
    return m_saveCard;
}

// No field keeps this box, since its text is fixed and refresh() has nothing to update in it.
QWidget* LiveSubtitlesView::buildPrivacyNote()
{
    auto* box = new TintedBox([] { return QORTheme::success().color(0.07); }, 11);
    box->row()->setSpacing(9);
    box->row()->addWidget(liveSymbolLabel(QStringLiteral("checkmark.shield"), 14, QORTheme::successTint(), box));
    auto* text = liveCaption2Label(
        QStringLiteral("Listens only to audio already playing on this computer — the same sound your speakers get. "
                       "Nothing is downloaded, decrypted or saved unless you save a transcript, and playback is "
                       "never muted. Use it with content you're entitled to watch."));
    text->setWrapping(true);
    box->row()->addWidget(text, 1);
    return box;
}

// Used for changes signalled by the session, the overlay model and the overlay controller, which
// are answered through the deferred call. The constructor and the save steps call refresh()
// directly instead, so their result shows at once.
void LiveSubtitlesView::scheduleRefresh()
{
    m_refreshLater.request();
}

// Recomputes the whole page from the session and the save fields, whatever it was that changed. It
// may run at any time after the cards are built and must not write to the session, or a refresh
// could set off the next one.
void LiveSubtitlesView::refresh()
{
    const LiveSubtitleSession& s = m_session;
    const bool listening = s.isRunning();
    // While the sound server is being asked, nothing can be changed or started twice.
    const bool busy = listening || s.isStarting();

    {
        // setChecked() emits toggled when the value changes, and that handler would write straight
        // back to the session. A language missing from the list gives -1 from findData(), which
        // leaves the combo box with no selection.
        const QSignalBlocker a(m_language), b(m_translate);
        m_language->setCurrentIndex(m_language->findData(int(s.language())));
        m_translate->setChecked(s.translateToEnglish());
    }
    m_language->setEnabled(!busy);
    m_translate->setEnabled(!busy);
    m_modelPicker->refresh(s.modelChoiceID());
    m_modelPicker->setEnabled(!busy);
    // An empty choice ID means that no particular model was picked, and it is passed on as nullopt
    // rather than as an empty name.
    m_rationale->set(s.modelSummary(),
                     WhisperModel::translationObjection(
                         s.modelChoiceID().isEmpty() ? std::nullopt : std::optional<QString>(s.modelChoiceID()),
                         s.translateToEnglish()));

    const bool noModel = !s.resolvedModel();
    m_setUpModel->setVisible(noModel && !listening);
    // The setup button is the primary one while a model is missing, so Start steps back to the
    // secondary style and the row keeps a single main action.
    m_start->setButtonStyle(noModel ? QORButtonStyle::secondary : QORButtonStyle::primary);
    // Start stays visible but disabled while the session is starting, and gives way to Stop once
    // it runs.
    m_start->setVisible(!listening);
    // Without a model there is nothing to start: the line above says why
    // and the button beside leads to the setup, so no second message comes.
    m_start->setEnabled(!s.isStarting() && !noModel);
    m_stop->setVisible(listening);
    const bool overlayShown = s.overlay() && s.overlay()->isVisible();
    m_overlayToggle->setText(overlayShown ? QStringLiteral("Hide overlay") : QStringLiteral("Show overlay"));
    const bool clickThrough = s.overlayModel()->clickThrough();
    m_lockToggle->setText(clickThrough ? QStringLiteral("Move overlay…") : QStringLiteral("Lock in place"));
    m_lockToggle->setToolTip(clickThrough ? QStringLiteral("Unlock so you can drag the captions to any display")
                                          : QStringLiteral("Lock so clicks pass straight through to whatever is "
                                                           "playing"));
    m_indicator->setVisible(listening);
    setCounterText(counterSummary());
    m_status->setText(s.statusMessage().value_or(QString()));
    m_status->setVisible(s.statusMessage().has_value());
    // An error from the session hides an overlay message; the overlay message shows when the
    // session has none.
    const std::optional<QString> error = s.errorMessage() ? s.errorMessage() : m_overlayMessage;
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());

    const QStringList lines = s.captions().lines;
    // The card stays after Stop for as long as there are lines to read. While listening with no
    // lines yet, it shows the waiting text instead.
    m_nowSaying->setVisible(listening || !lines.isEmpty());
    m_waiting->setVisible(lines.isEmpty());
    // Walks the labels, not the lines, so unused labels are cleared and hidden. With 3 labels and
    // 2 lines, the third label disappears; a line beyond the last label would not be shown.
    for (int i = 0; i < m_lines.size(); ++i) {
        m_lines[i]->setVisible(i < lines.size());
        m_lines[i]->setText(i < lines.size() ? lines[i] : QString());
    }

    const int segments = int(s.sessionSegments().size());
    m_saveCard->setVisible(segments > 0);
    m_autosaveBox->setVisible(s.autosaveURL().has_value());
    if (const auto url = s.autosaveURL()) {
        // Shortened in the middle, so the start of the path and the file name both stay readable,
        // with the full path in the tooltip. The floor of 300 covers a label that has no real
        // width yet: a width of 80 is treated as 300, one of 520 is used as it is.
        m_autosavePath->setText(m_autosavePath->fontMetrics().elidedText(
            *url, Qt::ElideMiddle, std::max(m_autosavePath->width(), 300)));
        m_autosavePath->setToolTip(*url);
    }
    m_autosaveError->setText(s.autosaveError().value_or(QString()));
    m_autosaveError->setVisible(s.autosaveError().has_value());
    // A spin box repaints on every value set, the same one too.
    if (m_shift->value() != s.saveOffsetSeconds()) {
        // The box rounds to two decimals, so a session value of 1.234 becomes 1.23 here.
        // Unblocked, valueChanged would store the rounded number back in the session.
        const QSignalBlocker block(m_shift);
        m_shift->setValue(s.saveOffsetSeconds());
    }
    m_resetShift->setVisible(s.saveOffsetSeconds() != 0);
    const auto span = s.shiftedSpanText();
    m_span->setText(span.value_or(QString()));
    m_span->setVisible(span.has_value());
    m_skippedBox->setVisible(s.droppedChunks() > 0);
    // The total is the skipped and the transcribed chunks added up: 4 skipped and 96 transcribed
    // read as "4 of 100". Silent chunks, which the session counts separately, are not added here.
    m_skippedText->setText(
        QStringLiteral("%1 of %2 audio chunks were skipped while transcription was catching up, so this file has "
                       "gaps. A faster model in Settings › Tools, or generating from the file itself in “Subs from "
                       "File”, gives a complete result.")
            .arg(s.droppedChunks())
            .arg(s.droppedChunks() + s.transcribedChunks()));
    m_lineCount->setText(QStringLiteral("%1 lines · writes .srt and .txt").arg(segments));
    // Set by a successful save and cleared by a failed one, so the button never points to an older
    // file beside a failure message.
    m_reveal->setVisible(m_savedURL.has_value());
    m_saveButton->setEnabled(!m_saving);
    m_saveResult->setVisible(m_saveMessage.has_value());
    m_saveResult->setText(m_saveMessage.value_or(QString()));
    m_saveResult->setTextColor(m_saveFailed ? QORTheme::dangerTint() : QORTheme::successTint());
}

void LiveSubtitlesView::setCounterText(const QString& text)
{
    if (text == m_counters->text())
        return;
    // The counters change with every chunk heard, silence too. Held at the
    // size of their text, a new count as wide as the last (the digits are
    // monospaced) repaints the counters alone instead of laying the whole
    // page out again.
    m_counters->setText(text);
    // Must come after setText(), because the size hint is measured from the text the label holds
    // at that moment.
    m_counters->setFixedSize(m_counters->sizeHint());
}

// The line count is always present, while the other counts appear once they are above zero: 12
// segments, 3 silent chunks and none skipped give "12 lines · 3 silent".
QString LiveSubtitlesView::counterSummary() const
{
    QStringList parts{QStringLiteral("%1 lines").arg(m_session.sessionSegments().size())};
    if (m_session.silentChunks() > 0)
        parts << QStringLiteral("%1 silent").arg(m_session.silentChunks());
    if (m_session.droppedChunks() > 0)
        parts << QStringLiteral("%1 skipped").arg(m_session.droppedChunks());
    return parts.join(QStringLiteral(" · "));
}

// The move needs this page's kind of overlay controller and is left out for any other overlay or
// none; the session announces a change in either case.
void LiveSubtitlesView::resetOverlayPosition()
{
    if (auto* controller = dynamic_cast<SubtitleOverlayController*>(m_session.overlay()))
        controller->moveToDefaultFrame();
    m_session.announceChange();
}

// Builds a file name from the date and time in the user's locale. For 5 March 2024 at 15:07, a
// short date format of M/d/yy with a 12-hour clock gives "live-captions 03-5-2024 0307.srt", and
// dd.MM.yy with a 24-hour clock gives "live-captions 5.03.2024 1507.srt".
QString LiveSubtitlesView::defaultSaveName(const QDateTime& now)
{
    const QLocale locale;
    // The locale's order and separators, with the year in full and a two-digit month.
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // Each run of a letter is replaced as a whole, so yy and yyyy both end up as yyyy, and M and
    // MM both as MM.
    pattern.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    pattern.replace(QRegularExpression(QStringLiteral("M+")), QStringLiteral("MM"));
    pattern.replace(QRegularExpression(QStringLiteral("d+")), QStringLiteral("d"));
    // A short time format with an "a" in either case, as in AP or ap, is taken as the sign of a
    // 12-hour clock.
    const bool twelveHour = locale.timeFormat(QLocale::ShortFormat).contains(QLatin1Char('a'), Qt::CaseInsensitive);
    int hour = now.time().hour();
    // Hours 0 and 12 both become 12, and 13 becomes 1; the padding below then makes that 01.
    if (twelveHour)
        hour = hour % 12 == 0 ? 12 : hour % 12;
    QString text = locale.toString(now.date(), pattern) + QStringLiteral(", ") +
                   QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(now.time().minute(), 2, 10,
                                                                                   QLatin1Char('0'));
    // A slash would be read as a folder separator, and a colon is not allowed in file names on
    // Windows. Dots and dashes from the locale's date are kept.
    text.replace(QLatin1Char('/'), QLatin1Char('-'));
    text.remove(QLatin1Char(':'));
    text.replace(QStringLiteral(", "), QStringLiteral(" "));
    return QStringLiteral("live-captions ") + text + QStringLiteral(".srt");
}

// A stored folder that is empty or no longer exists, such as one on an unplugged drive, counts as
// none. saveSession() then passes an empty directory to the dialog.
std::optional<QString> LiveSubtitlesView::lastSaveDirectory()
{
    const std::optional<QString> stored = os::UserDefaults::standard().string(lastSaveDirectoryKey);
    if (!stored || stored->isEmpty() || !QFileInfo::exists(*stored))
        return std::nullopt;
    return stored;
}

// nullopt removes the stored key instead of writing an empty value. The outcome arrives later
// through done, so a caller can't take the folder as stored when this returns.
void LiveSubtitlesView::setLastSaveDirectory(const std::optional<QString>& folder, QObject* context,
                                             std::function<void(bool written)> done)
{
    // Written behind: the settings file's lock or a slow home folder never holds the page.
    if (!folder)
        os::UserDefaults::standard().removeSoon(lastSaveDirectoryKey, context, std::move(done));
    else
        os::UserDefaults::standard().setSoon(lastSaveDirectoryKey, *folder, context, std::move(done));
}

// Asks for a place, then hands the writing to the session. A cancelled dialog changes nothing, so
// the result of an earlier save stays on the page.
void LiveSubtitlesView::saveSession()
{
    if (m_saving)
        return;
    const std::optional<QString> chosen =
        chooseSaveLocation(window(), defaultSaveName(), lastSaveDirectory().value_or(QString()));
    if (!chosen || chosen->isEmpty())
        return;
    // The folder is read and both files written and synced on a worker: a
    // slow or sleeping drive never holds the window.
    m_saving = true;
    // m_saving is already true here, so this disables the save button at once, before the worker
    // is started.
    refresh();
    // The chosen path is copied into the callback, because the local variable is gone by the time
    // the worker finishes. m_saving has to be cleared before savedSession(), whose refresh() uses
    // it to enable the button again.
    m_session.saveInBackground(*chosen, this, [this, chosen = *chosen](const auto& saved) {
        m_saving = false;
        savedSession(chosen, saved);
    });
}

// Turns the outcome of a save into the message, its colour and the file to reveal, then refreshes
// the page. The names come from the paths the session reports, which can differ from the chosen
// one when a file was renamed to keep an existing one.
void LiveSubtitlesView::savedSession(const QString& chosen,
                                     const std::expected<LiveSubtitleSession::SavedFiles, QString>& saved)
{
    if (!saved) {
        m_savedURL.reset();
        m_saveFailed = true;
        m_saveMessage = QStringLiteral("Couldn't save: ") + saved.error();
        refresh();
        return;
    }
    const QFileInfo srt(saved->srt);
    const QFileInfo text(saved->text);
    m_savedURL = saved->srt;
    m_saveFailed = false;
    // Both names go in through a single arg() call. With two chained calls, a "%2" inside the
    // first file name would be replaced by the second name.
    QString message = QStringLiteral("Saved %1 and %2").arg(srt.fileName(), text.fileName());
    if (saved->srtRenamed)
        message += QStringLiteral(" (a file named “%1.srt” was already there, so it was kept)")
                       .arg(QFileInfo(chosen).fileName());
    if (saved->textRenamed)
        message += QStringLiteral(" (a file named “%1.txt” was already there, so it was kept)")
                       .arg(srt.completeBaseName());
    m_saveMessage = message;
    // The files are already saved at this point, so a failure here adds to the success message and
    // does not turn it into an error. Comparing the message keeps a late answer from overwriting
    // the result of a newer save.
    setLastSaveDirectory(srt.absolutePath(), this, [this, message](bool written) {
        if (written || m_saveMessage != message)
            return;
        m_saveMessage = message + QStringLiteral(". The folder could not be remembered for next time: the settings "
                                                 "file could not be written.");
        refresh();
    });
    refresh();
}

// Reveals the .srt from the last successful save. The button is hidden while there is none, and
// the check keeps the call harmless in that state too.
void LiveSubtitlesView::revealSavedFile()
{
    if (m_savedURL)
        os::Desktop::reveal(*m_savedURL);
}
