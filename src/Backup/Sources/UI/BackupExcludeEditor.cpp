/*
 * Lets the user edit the shared skip list as text, with the file work done on worker threads. The
 * first show starts load, which fills the editor and m_original; save writes a snapshot of the
 * text and, once that has succeeded, calls m_onSaved and then m_onClose. The loading and saving
 * flags, the two error texts and the editor's text are the state, and refresh turns them into
 * banner, error box and enabled buttons, so it must run after a change to them. The sheet does not
 * close itself: Cancel and reject only call m_onClose.
 */
#include "Backup/Sources/UI/BackupExcludeEditor.h"

#include "Backup/Sources/BackupSkipList.h"
#include "Backup/Sources/UI/BackupSourcesWidgets.h"
#include "OS/Desktop.h"
#include "OS/Files.h"
#include "OS/FutureCall.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <expected>

using namespace BackupSourcesWidgets;

namespace {

// The list's text, or the sentence that tells why it can't be shown. Made
// (when missing), read and written on a worker: the drive may be slow.
std::expected<QString, QString> readList()
{
    // Checked apart from the read, so that a list that can't be created gets advice about the
    // folder while an unreadable one gets the reason. readSharedList repeats the step, which
    // normally just finds the file.
    if (!BackupSkipList::ensureSharedList())
        return std::unexpected(QStringLiteral("Couldn't open the skip list. Check that ") + BackupSkipList::displayFolder()
                               + QStringLiteral(" is writable."));
    const auto content = BackupSkipList::readSharedList();
    if (!content)
        return std::unexpected(QStringLiteral("Couldn't read the skip list: ") + content.error());
    return *content;
}

// Preparing the file again covers a list or folder that was removed while the sheet was open. The
// path it returns is then overwritten with the editor's text.
std::expected<void, QString> writeList(const QString& content)
{
    const auto path = BackupSkipList::ensureSharedList();
    if (!path)
        return std::unexpected(QStringLiteral("Couldn't prepare the skip list file, so nothing was saved."));
    if (const auto written = os::Files::writeAtomicallyReporting(*path, content.toUtf8()); !written) {
        // The reason is a sentence of its own; the message puts its own full stop after it.
        QString reason = written.error();
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        return std::unexpected(QStringLiteral("Couldn't save the skip list: ") + reason
                               + QStringLiteral(". Nothing was changed."));
    }
    return {};
}

} // namespace

// Both callbacks are called without a check, so they must not be empty.
BackupExcludeEditor::BackupExcludeEditor(std::function<void()> onSaved, std::function<void()> onClose,
                                         QWidget* parent)
    : QDialog(parent), m_onSaved(std::move(onSaved)), m_onClose(std::move(onClose))
{
    setWindowTitle(QStringLiteral("What to skip"));
    setFixedSize(620, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    header->addWidget(BackupSourcesWidgets::text(QStringLiteral("What to skip"), QORTheme::font(QORFontDesign::rounded, 20, QFont::DemiBold),
                           QORTheme::textPrimary().color(), false, this));
    header->addWidget(BackupSourcesWidgets::text(QStringLiteral("One rule per line, applied to every backup. Lines starting with # are "
                                          "notes. Deleting the list altogether stops backups rather than uploading "
                                          "everything."),
                           QORType::caption(), QORTheme::textSecondary().color(), true, this));
    column->addLayout(header);

    m_middle = new QVBoxLayout;
    m_middle->setSpacing(14);
    // Owned by the dialog and not yet in a layout; refresh puts it into m_middle, and takes it out
    // and back on each rebuild.
    m_editor = new QPlainTextEdit(this);
    m_editor->setFont(QORTheme::mono(12));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; "
                                           "border-radius: 8px; padding: 9px; }")
                                .arg(QORTheme::insetFill(0.28).color().name(QColor::HexArgb),
                                     QORTheme::border().color().name()));
    // Each edit rebuilds the banner and sets Save anew. setText comes through here too, so its
    // callers need no refresh of their own.
    connect(m_editor, &QPlainTextEdit::textChanged, this, &BackupExcludeEditor::refresh);
    column->addLayout(m_middle, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* restore = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Restore defaults"), this);
    m_restore = restore;
    auto* reveal = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Show in Folder"), this);
    auto* cancel = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel"), this);
    m_save = new QORButton(QORButtonStyle::primary, QStringLiteral("Save"), this);
    connect(restore, &QPushButton::clicked, this, &BackupExcludeEditor::restoreDefaults);
    connect(reveal, &QPushButton::clicked, this, &BackupExcludeEditor::revealInFolder);
    connect(cancel, &QPushButton::clicked, this, [this] { m_onClose(); });
    connect(m_save, &QPushButton::clicked, this, &BackupExcludeEditor::save);
    buttons->addWidget(restore);
    buttons->addWidget(reveal);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    refresh();
}

std::optional<QString> BackupExcludeEditor::bannerHeadline(const QStringList& missing)
{
    if (missing.isEmpty())
        return std::nullopt;
    if (missing.size() == 1)
        return QStringLiteral("1 newer default rule isn't in your list");
    return QString::number(missing.size()) + QStringLiteral(" newer default rules aren't in your list");
}

// Six rules or fewer are listed in full; eight give the first six and ", and 2 more".
QString BackupExcludeEditor::bannerList(const QStringList& missing)
{
    QString list = missing.mid(0, 6).join(QStringLiteral(", "));
    if (missing.size() >= 7)
        list += QStringLiteral(", and ") + QString::number(missing.size() - 6) + QStringLiteral(" more");
    return list;
}

QString BackupExcludeEditor::text() const
{
    return m_editor->toPlainText();
}

void BackupExcludeEditor::setText(const QString& text)
{
    m_editor->setPlainText(text);
}

QString BackupExcludeEditor::shownBanner() const
{
    return m_banner ? m_bannerHeadline : QString();
}

// Only the first show reads the file, so hiding and showing the sheet again keeps text that has
// not been saved.
void BackupExcludeEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!std::exchange(m_loaded, true))
        load();
}

// The base version is not called, so the dialog stays open until the owner closes it in the
// callback.
void BackupExcludeEditor::reject()
{
    m_onClose();
}

// Setting m_loaded here as well keeps a direct call made before the sheet appears from being
// followed by a second read in showEvent. A call during a running load is ignored.
void BackupExcludeEditor::load()
{
    m_loaded = true;
    if (m_loading)
        return;
    m_loading = true;
    refresh();
    os::whenFinished(this, QtConcurrent::run(readList), [this](const std::expected<QString, QString>& content) {
        m_loading = false;
        if (!content) {
            m_loadError = content.error();
        } else {
            m_original = *content;
            // Without the block, setPlainText would run refresh through textChanged, and the one
            // below would then rebuild everything a second time.
            const QSignalBlocker block(m_editor);
            m_editor->setPlainText(*content);
        }
        refresh();
    });
}

void BackupExcludeEditor::save()
{
    // While loading or after a failed load the editor doesn't hold the file's text, so saving
    // would replace the list with something the user never saw. The m_saving test keeps two writes
    // from overlapping.
    if (m_loading || m_saving || m_loadError)
        return;
    // The sheet stays open, its text fixed and Save disabled, until the
    // write has ended.
    m_saving = true;
    // One copy serves both the write and the later m_original, so the saved state is exactly what
    // was handed to the worker.
    const QString content = text();
    refresh();
    os::whenFinished(this, QtConcurrent::run([content] { return writeList(content); }),
                     [this, content](const std::expected<void, QString>& written) {
                         m_saving = false;
                         if (!written) {
                             // m_original keeps its old value, so Save becomes available again for
                             // another try with the same text. The message stays until a save
                             // succeeds.
                             m_saveError = written.error();
                             refresh();
                             return;
                         }
                         // The sheet's own state is settled before the owner is told, and
                         // m_onClose comes last so that nothing here uses the sheet after it.
                         m_original = content;
                         m_saveError.reset();
                         refresh();
                         m_onSaved();
                         m_onClose();
                     });
}

// Changes only the editor; the file follows on Save. The text change triggers refresh, which no
// longer finds those rules missing and so drops the banner.
void BackupExcludeEditor::addNewerDefaults()
{
    const QString current = text();
    setText(BackupSkipList::appendingRules(BackupSkipList::newerDefaultRules(current), current,
                                           QStringLiteral("Added from updated defaults")));
}

// Replaces the user's own rules as well, but only in the editor: Cancel leaves the file as it was.
void BackupExcludeEditor::restoreDefaults()
{
    setText(BackupSkipList::defaultListText());
}

// The list is created first if it is missing, so there is a file to show. If that fails, nothing
// opens and no message appears.
void BackupExcludeEditor::revealInFolder()
{
    os::whenFinished(this, QtConcurrent::run(BackupSkipList::ensureSharedList), [](const std::optional<QString>& path) {
        if (path)
            os::Desktop::reveal(*path);
    });
}

void BackupExcludeEditor::refresh()
{
    // The editor stays alive across rebuilds; everything else in the middle is rebuilt.
    m_middle->removeWidget(m_editor);
    clearLayout(m_middle);
    // These pointed into the layout just cleared. shownBanner tests m_banner, so it must be null
    // whenever no banner is built below.
    m_banner = nullptr;
    m_errorBox = nullptr;
    m_bannerHeadline.clear();

    // With no list to edit, the error takes the editor's place, and both Save and Restore are
    // disabled so that an unread file can't be overwritten from here.
    if (m_loadError) {
        m_restore->setEnabled(false);
        m_editor->hide();
        m_middle->addWidget(errorBox(*m_loadError, this));
        m_middle->addStretch(1);
        m_save->setEnabled(false);
        return;
    }
    const bool busy = m_loading || m_saving;
    // The text is locked during a save too, so what is on screen remains what is being written.
    m_editor->setReadOnly(busy);
    m_restore->setEnabled(!busy);
    // Nothing is offered for a text not yet loaded.
    const QStringList missing = m_loading ? QStringList() : BackupSkipList::newerDefaultRules(text());
    if (const auto headline = bannerHeadline(missing)) {
        m_bannerHeadline = *headline;
        auto* banner = new Panel(QORTheme::accent().color(0.10), std::nullopt, 8, this);
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(11, 11, 11, 11);
        row->setSpacing(9);
        row->addWidget(symbol(QStringLiteral("sparkles"), QORTheme::accent().color(), 14, banner), 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(3);
        lines->addWidget(BackupSourcesWidgets::text(*headline, QORType::system(13, QFont::DemiBold), QORTheme::textPrimary().color(), false,
                              banner));
        lines->addWidget(BackupSourcesWidgets::text(bannerList(missing), QORTheme::mono(11), QORTheme::textSecondary().color(), true, banner));
        row->addLayout(lines, 1);
        auto* add = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Add them"), banner);
        add->setEnabled(!busy);
        // The slot changes the text, and the refresh that follows clears the banner holding this
        // very button. Queuing lets the button finish its click first.
        connect(add, &QPushButton::clicked, this, &BackupExcludeEditor::addNewerDefaults, Qt::QueuedConnection);
        row->addWidget(add, 0, Qt::AlignTop);
        m_banner = banner;
        m_middle->addWidget(banner);
    }
    m_editor->show();
    m_middle->addWidget(m_editor, 1);
    if (m_saveError) {
        m_errorBox = errorBox(*m_saveError, this);
        m_middle->addWidget(m_errorBox);
    }
    // Compared with the last text loaded or written, so undoing an edit by hand disables Save
    // again.
    m_save->setEnabled(!busy && text() != m_original);
}
