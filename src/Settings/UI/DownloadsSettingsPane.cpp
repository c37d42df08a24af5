/*
 * Builds the form for the download folder and download defaults and keeps it in step with the
 * shared AppSettings. A user's change goes straight to a settings setter; the settings' changed
 * signal then runs refresh, which writes the stored values back into the controls. Since refresh
 * also changes controls, it blocks their signals so that showing a value is not taken for a new
 * choice. The folder follows the same path, but is asked for and turned into a bookmark by two
 * replaceable functions.
 */
#include "Settings/UI/DownloadsSettingsPane.h"

#include "App/AppSettings.h"
#include "OS/Bookmarks.h"
#include "OS/UserDefaults.h"
#include "Settings/UI/SettingsForm.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// A picker over an enumeration's cases, in order, with the given labels.
template <class E>
QComboBox* picker(const QStringList& labels, std::function<void(E)> set)
{
    // Labels are matched to cases by position, so their order must follow the enumeration's. A
    // missing label leaves its entry blank, but the entry still works, because the raw value in
    // the item data decides what is stored.
    auto* box = new QComboBox;
    const std::vector<E> cases = os::allCases<E>();
    for (std::size_t i = 0; i < cases.size(); ++i)
        box->addItem(labels.value(int(i)), os::rawValue(cases[i]));
    // activated fires when the user picks an entry, not when code moves the index, so select below
    // never ends up in set. With the box as context, the connection ends when the box is
    // destroyed.
    QObject::connect(box, &QComboBox::activated, box, [box, set](int index) {
        if (const auto value = os::fromRawValue<E>(box->itemData(index).toString()))
            set(*value);
    });
    return box;
}

template <class E>
void select(QComboBox* box, E value)
{
    // Keeps index changes made from the settings silent. A value with no entry makes findData
    // return -1, which leaves the box with nothing selected.
    const QSignalBlocker block(box);
    box->setCurrentIndex(box->findData(os::rawValue(value)));
}

// The folder row's path: one line, cut at its start so the folder's own name stays.
class ElidedPath : public QORLabel {
public:
    ElidedPath() : QORLabel({}, QORTheme::font(QORFontDesign::monospaced, 11, QFont::Normal), QORTheme::textSecondary())
    {
        // An ignored width lets the layout make the label narrower than its text, so a long path
        // cannot widen the pane; elide then fits the text to the width given.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setPath(const QString& path)
    {
        // The full path is kept apart from the shown text, so each cut starts from the whole path
        // and a wider label can show more of it again. The tooltip carries the uncut path.
        m_path = path;
        setToolTip(path);
        elide();
    }
    QString path() const { return m_path; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QORLabel::resizeEvent(event);
        // The width is already the new one here, so the path is cut again to fit it.
        elide();
    }

private:
    // The floor of 40 covers a label that is very narrow or not laid out yet: a width of 10 is cut
    // as if it were 40, a width of 300 stays 300.
    void elide() { setText(fontMetrics().elidedText(m_path, Qt::ElideLeft, std::max(40, width()))); }
    QString m_path;
};

} // namespace

QString DownloadsSettingsPane::codecCaption(bool highestQuality)
{
    return highestQuality
               ? QStringLiteral("The best stream available, including 4K. These use newer codecs (VP9/AV1) that some "
                                "players can't open \u2014 VLC or mpv plays them. Files are named .webm or .mkv so "
                                "nothing pretends to be an MP4 video.")
               : QStringLiteral("H.264 video and AAC audio \u2014 plays in every video player and on phones with "
                                "nothing extra installed. Above 1080p, YouTube only offers newer codecs, so 4K "
                                "downloads fall back to 1080p.");
}

DownloadsSettingsPane::DownloadsSettingsPane(AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings)
{
    // The real dialog and bookmark maker are only the starting values; the setters can replace
    // both before a folder is chosen.
    m_choose = [](QWidget* parent) -> std::optional<QString> {
        return QORDialogs::chooseOne(parent, {.kind = QORDialogs::FileChooser::Kind::folder,
                                              .place = QORDialogs::FileChooser::Place::downloads,
                                              .acceptLabel = QStringLiteral("Choose")});
    };
    m_makeBookmark = [](const QString& folder) { return os::Bookmarks::make(folder); };

    QVBoxLayout* pane = SettingsForm::pane(this);

    QORCard* folder = SettingsForm::section(pane, QStringLiteral("Folder"));
    auto* path = new ElidedPath;
    m_folder = path;
    auto* choose = new QORButton(QORButtonStyle::secondary, QStringLiteral("Choose"));
    connect(choose, &QAbstractButton::clicked, this, &DownloadsSettingsPane::chooseDownloadFolder);
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(12);
    // The stretch gives the path all spare width, while the button keeps its own size.
    folderRow->addWidget(path, 1);
    folderRow->addWidget(choose);
    folder->body()->addLayout(folderRow);

    QORCard* defaults = SettingsForm::section(pane, QStringLiteral("Defaults"));
    m_mode = picker<DownloadMode>({QStringLiteral("Video"), QStringLiteral("Audio (MP3)")},
                                  [this](DownloadMode v) { m_settings.setDefaultMode(v); });
    SettingsForm::row(defaults, QStringLiteral("Mode"), m_mode);
    m_video = picker<VideoQuality>({QStringLiteral("Best available"), QStringLiteral("4K"), QStringLiteral("1080p"),
                                    QStringLiteral("720p"), QStringLiteral("480p")},
                                   [this](VideoQuality v) { m_settings.setDefaultVideoQuality(v); });
    SettingsForm::row(defaults, QStringLiteral("Video quality"), m_video);
    m_codec = picker<VideoCompatibility>({QStringLiteral("Most compatible"), QStringLiteral("Highest quality")},
                                         [this](VideoCompatibility v) { m_settings.setVideoCompatibility(v); });
    SettingsForm::row(defaults, QStringLiteral("Video codec"), m_codec);
    // Starts empty because its wording depends on the codec setting; refresh fills it in.
    m_codecCaption = SettingsForm::caption(defaults, {});
    m_audio = picker<AudioQuality>({QStringLiteral("MP3 320 kbps"), QStringLiteral("MP3 256 kbps"),
                                    QStringLiteral("MP3 192 kbps"), QStringLiteral("MP3 128 kbps"),
                                    QStringLiteral("Best audio")},
                                   [this](AudioQuality v) { m_settings.setDefaultAudioQuality(v); });
    SettingsForm::row(defaults, QStringLiteral("Audio quality"), m_audio);
    m_numbering = SettingsForm::toggle(defaults, QStringLiteral("Playlist numbering (01, 02)"));
    // Unlike activated on the pickers, toggled also fires when code changes the box, which is why
    // refresh must block both check boxes.
    connect(m_numbering, &QCheckBox::toggled, this, [this](bool on) { m_settings.setPlaylistNumberingEnabled(on); });

    QORCard* privacy = SettingsForm::section(pane, QStringLiteral("Privacy / Cookies"));
    m_signIn = SettingsForm::toggle(privacy, QStringLiteral("Use my browser sign-in (for sites that ask you to sign in)"));
    connect(m_signIn, &QCheckBox::toggled, this, [this](bool on) { m_settings.setSafariCookiesEnabled(on); });
    SettingsForm::caption(privacy, QStringLiteral("When a site asks for a signed-in visitor, the app borrows the "
                                                  "sign-in you already have in Chrome, Edge, Brave or Firefox \u2014 "
                                                  "whichever works. Some browsers may ask once for permission."));
    pane->addStretch(1);

    connect(&m_settings, &AppSettings::changed, this, &DownloadsSettingsPane::refresh);
    // Comes last, since refresh uses every control made above and would otherwise meet unset
    // pointers.
    refresh();
}

void DownloadsSettingsPane::refresh()
{
    // The cast holds because the constructor puts an ElidedPath in m_folder and nothing reassigns
    // it. The field has the base type since ElidedPath is known only in this source file. Calling
    // setText directly would skip the cut and the tooltip.
    static_cast<ElidedPath*>(m_folder)->setPath(m_settings.downloadFolderPath());
    select(m_mode, m_settings.defaultMode());
    select(m_video, m_settings.defaultVideoQuality());
    select(m_codec, m_settings.videoCompatibility());
    select(m_audio, m_settings.defaultAudioQuality());
    m_codecCaption->setText(codecCaption(m_settings.videoCompatibility() == VideoCompatibility::highestQuality));
    {
        // Without the block, setChecked would send the value just read back to the settings as if
        // the user had clicked.
        const QSignalBlocker block(m_numbering);
        m_numbering->setChecked(m_settings.playlistNumberingEnabled());
    }
    const QSignalBlocker block(m_signIn);
    m_signIn->setChecked(m_settings.safariCookiesEnabled());
}

void DownloadsSettingsPane::chooseDownloadFolder()
{
    // A missing chooser, a cancelled dialog and an empty path all end the same way: neither the
    // bookmark nor the path is touched.
    const std::optional<QString> chosen = m_choose ? m_choose(this) : std::nullopt;
    if (!chosen || chosen->isEmpty())
        return;
    // The bookmark is passed on before the path, so code reacting to the new path finds the
    // bookmark step already done. When none can be made, the setter is still called with nothing
    // and the path is stored all the same.
    m_settings.setDownloadFolderBookmark(m_makeBookmark ? m_makeBookmark(*chosen) : std::nullopt);
    m_settings.setDownloadFolderPath(*chosen);
}
