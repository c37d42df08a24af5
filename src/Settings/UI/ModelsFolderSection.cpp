/*
 * Lets the user see and change the folder for speech models, then offers to move the models left
 * behind. A change runs in a fixed order: the folder is chosen and validated, saveFolder() stores
 * it in the background, and once it is written offerMove() asks about the old files and
 * performMove() moves them on a worker thread. m_savingFolder and isMoving() mark the two busy
 * phases, and new changes are turned away during either. refresh() redraws the section from this
 * state, so it follows each change of it.
 */
#include "Settings/UI/ModelsFolderSection.h"

#include "App/Format/QORFormat.h"
#include "OS/FutureCall.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "Tools/ModelsFolder.h"
#include "Tools/ToolSetupModel.h"

#include <QDir>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

namespace {

// Models sit in a subfolder of the chosen root: /data/models gives /data/models/whisper. Choosing
// and saving deal in roots, while listing and moving files deal in this subfolder.
QString whisper(const QString& root)
{
    return QDir::cleanPath(root + QStringLiteral("/whisper"));
}

QString gigabytes(qint64 bytes)
{
    // Counts in decimal gigabytes with one digit after the point: 2,340,000,000 bytes reads 2.3.
    return QString::number(double(bytes) / 1e9, 'f', 1);
}

} // namespace

// Writability is tested first, so an unplugged drive is reported as unavailable and not as an
// empty folder.
QString ModelsFolderSection::statusLine()
{
    const QString current = ModelsFolder::current();
    if (!ModelsFolder::canWrite(current))
        return QStringLiteral("Unavailable \u2014 is the drive connected?");
    const QStringList files = ModelsFolder::modelFiles(whisper(current));
    if (files.isEmpty())
        return QStringLiteral("No models stored yet");
    return QStringLiteral("%1 model%2 \u00B7 %3")
        .arg(files.size())
        .arg(files.size() == 1 ? QString() : QStringLiteral("s"))
        .arg(QORFormat::bytes(ModelsFolder::totalSize(files)));
}

QString ModelsFolderSection::moveMessage(int fileCount, qint64 byteCount)
{
    return QStringLiteral("%1 model%2 (%3) are in the old folder. Moving them avoids downloading them again.")
        .arg(fileCount)
        .arg(fileCount == 1 ? QString() : QStringLiteral("s"))
        .arg(QORFormat::bytes(byteCount));
}

ModelsFolderSection::ModelsFolderSection(ToolSetupModel& tools, QWidget* parent) : QWidget(parent), m_tools(tools)
{
    m_choose = [](QWidget* parent, const std::optional<QString>& start) -> std::optional<QString> {
        // Without a start folder the directory is passed on empty.
        return QORDialogs::chooseOne(parent, {.kind = QORDialogs::FileChooser::Kind::folder,
                                              .title = QStringLiteral("Choose where model files should be stored."),
                                              .directory = start.value_or(QString()),
                                              .acceptLabel = QStringLiteral("Use Folder")});
    };
    m_confirm = [](QWidget* parent, const QString& title, const QString& message) {
        const std::unique_ptr<QMessageBox> box(
            QORDialogs::messageBox(parent, QORDialogs::Tone::information, title, title, message));
        QPushButton* move = box->addButton(QStringLiteral("Move"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Leave them"), QMessageBox::RejectRole);
        box->setDefaultButton(move);
        box->exec();
        // Anything but a click on Move counts as leaving the files, closing the box included.
        return box->clickedButton() == move;
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_path = new QORLabel({}, QORTheme::font(QORFontDesign::monospaced, 11, QFont::Normal), QORTheme::textPrimary());
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_path->setWrapping(true);
    m_status = new QORLabel({}, QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary());
    text->addWidget(m_path);
    text->addWidget(m_status);
    row->addLayout(text, 1);
    m_change = new QORButton(QORButtonStyle::secondary, QStringLiteral("Change\u2026"));
    connect(m_change, &QAbstractButton::clicked, this, &ModelsFolderSection::chooseModelsFolder);
    row->addWidget(m_change, 0, Qt::AlignTop);
    column->addLayout(row);

    m_progress = new QProgressBar;
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);
    m_progressText = new QORLabel({}, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary());
    column->addWidget(m_progress);
    column->addWidget(m_progressText);

    m_useDefault = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Use the default folder"));
    connect(m_useDefault, &QAbstractButton::clicked, this, [this] { switchFolder(std::nullopt); });
    column->addWidget(m_useDefault, 0, Qt::AlignLeft);

    m_problemRow = new QWidget;
    auto* problem = new QHBoxLayout(m_problemRow);
    problem->setContentsMargins(0, 0, 0, 0);
    problem->setSpacing(6);
    auto* icon = new QLabel;
    icon->setPixmap(QORSymbol::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12,
                                      QORTheme::warningTint().color(), devicePixelRatioF()));
    problem->addWidget(icon, 0, Qt::AlignTop);
    m_problemText = new QORLabel({}, QORType::textStyle(QORTextStyle::caption), QORTheme::warningTint());
    m_problemText->setWrapping(true);
    problem->addWidget(m_problemText, 1);
    column->addWidget(m_problemRow);

    // The tool model moves old models into place when it is made; this
    // section shows that move like its own, and tells how it ended.
    m_problem = m_tools.migrationProblem();
    // While the tool model is moving files, its signal only updates the progress. The final one,
    // when isMigrating() has turned false, leads to refresh(), which hides the bar and brings the
    // buttons back.
    connect(&m_tools, &ToolSetupModel::migrationChanged, this, [this] {
        if (m_tools.isMigrating()) {
            const auto [done, total] = m_tools.migrationProgress();
            showProgress(done, total);
            return;
        }
        // An end without a problem leaves an earlier message in place.
        if (const auto problem = m_tools.migrationProblem())
            m_problem = problem;
        refresh();
    });
    // A move that began before the connection above was made may have announced itself already, so
    // its state is also read directly.
    if (m_tools.isMigrating()) {
        const auto [done, total] = m_tools.migrationProgress();
        showProgress(done, total);
    }
    refresh();
}

ModelsFolderSection::~ModelsFolderSection() = default;

bool ModelsFolderSection::isMoving() const
{
    return m_moving || m_tools.isMigrating();
}

// Redraws every part that depends on the saving, moving and problem state. Call it after changing
// any of these; nothing here watches the members.
void ModelsFolderSection::refresh()
{
    const QString current = ModelsFolder::current();
    if (m_savingFolder) {
        // The choice shows at once; it counts once the settings file has it.
        m_path->setText(*m_savingFolder);
        m_status->setText(QStringLiteral("Saving this choice\u2026"));
        m_status->setTextColor(QORTheme::textSecondary());
    } else {
        m_path->setText(current);
        m_status->setText(statusLine());
        m_status->setTextColor(ModelsFolder::canWrite(current) ? QORTheme::textSecondary() : QORTheme::warningTint());
    }
    const bool moving = isMoving();
    // A move hides the buttons to make way for the progress bar, while saving leaves them in view
    // but disabled.
    m_change->setVisible(!moving);
    m_change->setEnabled(!m_savingFolder);
    m_progress->setVisible(moving);
    m_progressText->setVisible(moving);
    m_useDefault->setVisible(ModelsFolder::isCustom() && !moving);
    m_useDefault->setEnabled(!m_savingFolder);
    m_problemText->setText(m_problem.value_or(QString()));
    m_problemRow->setVisible(m_problem.has_value());
}

void ModelsFolderSection::chooseModelsFolder()
{
    if (m_savingFolder || isMoving())
        return;
    const QString current = ModelsFolder::current();
    // A folder that can't be written to, such as one on a missing drive, is no use as a starting
    // point, so the chooser gets none.
    const std::optional<QString> start =
        ModelsFolder::canWrite(current) ? std::optional<QString>(current) : std::nullopt;
    // An unset chooser counts as a cancelled one.
    const std::optional<QString> chosen = m_choose ? m_choose(this, start) : std::nullopt;
    if (!chosen || chosen->isEmpty())
        return;
    // validate() returns the reason the folder can't be used, or nothing. This also clears the
    // message from an earlier attempt when the new choice is good.
    m_problem = ModelsFolder::validate(*chosen);
    if (m_problem) {
        refresh();
        return;
    }
    switchFolder(*chosen);
}

// No folder means the default one. The busy check is repeated here because the default button
// comes straight to this method, and because the state can change while the folder panel is open.
void ModelsFolderSection::switchFolder(const std::optional<QString>& folder)
{
    if (m_savingFolder || isMoving())
        return;
    m_problem.reset();
    // Read before saving, since current() names the new folder once the write is done. The old
    // root is needed both for the failure message and as the source of the move.
    const QString previous = ModelsFolder::current();
    saveFolder(folder, [this, previous](bool written) {
        if (!written) {
            m_problem = QStringLiteral("Couldn't switch the models folder: the settings file could not be written. "
                                       "Corvane keeps using \u201C%1\u201D.")
                            .arg(previous);
            refresh();
            return;
        }
        offerMove(whisper(previous));
    });
}

void ModelsFolderSection::saveFolder(const std::optional<QString>& folder, std::function<void(bool written)> then)
{
    // Doubles as the busy flag and as the path refresh() shows, so it holds a real path even when
    // the default was asked for.
    m_savingFolder = folder ? QDir::cleanPath(*folder) : ModelsFolder::defaultURL();
    refresh();
    // The tool rows read the folder too: they follow it even when this
    // section has gone meanwhile.
    QPointer<ModelsFolderSection> self(this);
    // The tool model, not this section, is the context of the callback, which lets its refresh run
    // after the section is destroyed. The section itself is reached only through the guarded
    // pointer.
    ModelsFolder::setCustomInBackground(folder, &m_tools, [self, tools = &m_tools, then](bool written) {
        if (written)
            tools->refresh();
        if (!self)
            return;
        // Cleared before the callback, because the callbacks call refresh() and would otherwise
        // still show the choice as being saved.
        self->m_savingFolder.reset();
        then(written);
    });
}

// Runs after the new folder is stored, so current() gives the target. Nothing is asked when the
// old folder is the new one or holds no models.
void ModelsFolderSection::offerMove(const QString& from)
{
    const QString to = whisper(ModelsFolder::current());
    refresh();
    if (from == to)
        return;
    const QStringList files = ModelsFolder::modelFiles(from);
    if (files.isEmpty())
        return;
    const PendingMove offer{QUuid::createUuid(), from, to, int(files.size()), ModelsFolder::totalSize(files)};
    // Recorded before the question, so lastOffer() also tells of an offer that was declined.
    m_lastOffer = offer;
    // The new folder is in use whatever the answer.
    if (m_confirm && m_confirm(this, QStringLiteral("Move existing models?"), moveMessage(offer.fileCount, offer.byteCount)))
        performMove(offer);
}

void ModelsFolderSection::showProgress(qint64 done, qint64 total)
{
    if (total <= 0) {
        // Not yet counted: the move of old models says how much once it starts.
        m_progress->setRange(0, 0);
        m_progressText->setText(QStringLiteral("Moving models\u2026"));
        return;
    }
    m_progress->setRange(0, 1000);
    // Bytes are scaled to thousandths because the bar takes an int, which a few gigabytes would
    // overflow: 1.5 GB of 6 GB gives 250.
    m_progress->setValue(total > 0 ? int(done * 1000 / total) : 0);
    m_progressText->setText(QStringLiteral("Moving models \u2014 %1 of %2 GB").arg(gigabytes(done), gigabytes(total)));
}

// The common end of a move, whether it worked or not. The tool model rereads the folder before
// moveFinished goes out, so listeners find it up to date.
void ModelsFolderSection::finishMove()
{
    m_tools.refresh();
    refresh();
    Q_EMIT moveFinished();
}

void ModelsFolderSection::performMove(const PendingMove& move)
{
    if (isMoving())
        return;
    // Set before refresh(), which shows the progress bar only while isMoving() is true.
    m_moving = true;
    showProgress(0, move.byteCount);
    refresh();
    // The worker only writes two counters; the section reads them ten times a second.
    auto done = std::make_shared<std::atomic<qint64>>(0);
    // Starts from the size counted for the offer, so polls before the worker's first report still
    // have a total to show.
    auto total = std::make_shared<std::atomic<qint64>>(move.byteCount);
    auto* poll = new QTimer(this);
    poll->setInterval(100);
    connect(poll, &QTimer::timeout, this, [this, done, total] { showProgress(done->load(), total->load()); });
    poll->start();
    const QString from = move.from;
    const QString to = move.to;
    // The worker captures copies of the paths and shared ownership of the counters, never the
    // section, so it can go on if the section is destroyed.
    os::whenFinished(this, QtConcurrent::run([from, to, done, total] {
        return ModelsFolder::moveModels(from, to, [done, total](qint64 d, qint64 t) {
            done->store(d);
            total->store(t);
        });
    }), [this, poll, from, to](const std::expected<int, QString>& result) {
        poll->deleteLater();
        // Has to be false before any refresh() below, or the section would stay in its moving
        // state.
        m_moving = false;
        if (result) {
            m_problem.reset();
            finishMove();
            return;
        }
        m_problem = QStringLiteral("Couldn't move the models: ") + result.error();
        // Joins the next sentence to the error text: "disk full" is followed by a full stop and a
        // space, "disk full." by a space alone.
        const QString joint = m_problem->endsWith(u'.') ? QStringLiteral(" ") : QStringLiteral(". ");
        // The models that stayed behind are still usable where they are:
        // go back to that folder rather than offer to download them again.
        const QString oldRoot = QFileInfo(from).absolutePath();
        const bool stillThere = !ModelsFolder::modelFiles(from).isEmpty();
        // Going back makes sense only if the old folder still holds models and the folder in use
        // is still the target of this move; otherwise the error stands and the move ends here.
        if (!stillThere || whisper(ModelsFolder::current()) != QDir::cleanPath(to)) {
            finishMove();
            return;
        }
        // The default folder is stored as no custom folder, so going back to it does not turn it
        // into a custom one.
        const bool isDefault = QDir::cleanPath(oldRoot) == QDir::cleanPath(ModelsFolder::defaultURL());
        saveFolder(isDefault ? std::nullopt : std::optional<QString>(oldRoot), [this, oldRoot, joint](bool written) {
            if (written)
                m_problem->append(joint + QStringLiteral("Corvane keeps using \u201C%1\u201D, which still holds them.").arg(oldRoot));
            else
                m_problem->append(joint + QStringLiteral("The models are still in \u201C%1\u201D, but the settings file could "
                                                         "not be written to go back to it.")
                                      .arg(oldRoot));
            // Waits for the write, so moveFinished is sent with the full message in place and the
            // folder settled.
            finishMove();
        });
    });
}
