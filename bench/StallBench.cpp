// The longest stall of the window's GUI thread while one thing happens.
// A timer asks to fire every 10 ms; its worst lateness is what the user feels
// as a frozen window. The whole application runs, as a user starts it, in the
// home and on the display the environment gives.
//
//   stall_bench bare <seconds>                 the timer with nothing happening
//   stall_bench clipboard <seconds> <file>     another client copies the file's text
//   stall_bench open-text <seconds> <file>     the file is dropped on Text › Transform
//   stall_bench playlist <seconds> <entries>   a playlist download reports progress, "Show all" on
//   stall_bench convert <seconds> <folder>     every file of the folder dropped on Convert, ffmpeg missing
//   stall_bench quick-edit-move <seconds>      a 12000 × 12000 picture in Quick Edit, all of it moved
//   stall_bench quick-edit-delete <seconds>    the same picture, all of it deleted
//   stall_bench rename-key <seconds> <folder>  the folder's files in Batch Rename, one key typed in Find
//   stall_bench rename-apply <seconds> <folder> the same files, Rename clicked (each gets an "r" in front)
//   stall_bench pdf-save <seconds> <pdf>       the PDF in PDF Tools, saved with Save As beside it
//   stall_bench download <seconds> <link>      a direct download of the link on the Downloads page,
//                                              watched until it is saved (at most <seconds>)
//   stall_bench qr-save <seconds> <folder>     QR Code, Save PNG… into the folder (a long payload)
//   stall_bench live-save <seconds> <folder>   Live Subtitles with an hour of captions, Save a copy…
//                                              into the folder (it holds many files)
//   stall_bench --copy <file>                  (the other client) owns the clipboard until stopped
//
// The last line is the worst lateness in seconds. The measuring starts once
// the page holds its input (a picture, a listed folder, an opened PDF).
#include "App/AppModel.h"
#include "App/AppSettings.h"
#include "Shell/CorvaneApp.h"
#include "App/WorkspaceRouter.h"
#include "BuildConfig.h"
#include "Downloads/Activity/DownloadsQueueLookup.h"
#include "Downloads/FileDownloadManager.h"
#include "Downloads/QueueViewModel.h"
#include "FileTools/BatchRenameDocument.h"
#include "FileTools/UI/BatchRenameView.h"
#include "ImageTools/QuickEditDocument.h"
#include "ImageTools/UI/QuickEditView.h"
#include "PdfTools/PDFWorkspace.h"
#include "PdfTools/UI/PDFUtilitiesView.h"
#include "Generators/UI/QRCodeView.h"
#include "SharedUI/QORButton.h"
#include "Speech/LiveSubtitleSession.h"
#include "Speech/UI/LiveSubtitlesView.h"
#include "OS/UserDefaults.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QFile>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTickMs = 10;
// Start-up work (first paint, launch tasks) settles before the measuring starts.
constexpr int kSettleMs = 3000;

int copyAndServe(QApplication& app, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    QApplication::clipboard()->setText(QString::fromUtf8(file.readAll()));
    std::printf("copied\n");
    std::fflush(stdout);
    return app.exec();
}

// What a drop from the file manager does: the first widget of the page that
// takes drags of these files gets the drop.
bool dropOn(QWidget* page, const QList<QUrl>& urls)
{
    QList<QWidget*> widgets{page};
    widgets += page->findChildren<QWidget*>();
    for (QWidget* target : widgets) {
        if (!target->isVisible() || !target->acceptDrops())
            continue;
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) {
            delete mime;
            continue;
        }
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        delete mime;
        if (drop.isAccepted())
            return true;
    }
    return false;
}

// A stand-in for yt-dlp (a playlist of thousands cannot be served here in
// reasonable time): the lines yt-dlp prints for each playlist entry.
bool writePlaylistStandIn(int entries)
{
    const QString folder = ManagedToolPaths::appBinFolder();
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/yt-dlp"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QStringLiteral(R"SH(#!/bin/bash
folder=.; prev=""
for a in "$@"; do [ "$prev" = "-P" ] && folder="$a"; prev="$a"; done
echo '[youtube:tab] Extracting URL: https://videos.example/playlist'
echo '[download] Downloading playlist: Bench Mix'
echo '[youtube:tab] Playlist Bench Mix: Downloading %1 items of %1'
for ((i = 1; i <= %1; i++)); do
  echo "[download] Downloading item $i of %1"
  echo "[youtube] Extracting URL: https://videos.example/watch?v=v$i"
  echo "[download] Destination: $folder/Bench Mix/Clip $i [v$i].mp4"
  echo "[download]  25.0% of    1.00MiB at    2.00MiB/s ETA 00:01"
  echo "[download]  75.0% of    1.00MiB at    2.00MiB/s ETA 00:00"
  echo "[download] 100% of    1.00MiB in 00:00:00 at 2.00MiB/s"
  (( i % 50 == 0 )) && sleep 0.05
done
)SH")
                   .arg(entries)
                   .toUtf8());
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Clicks "Show all" (opening the group first) once the playlist's rows are there.
void keepShowingAll(QWidget* window, bool* done)
{
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, timer, done] {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            if (button->text().endsWith(QStringLiteral("Show all"))) {
                button->click();
                *done = true;
                timer->stop();
                return;
            }
            if (button->accessibleName() == QStringLiteral("Show items"))
                button->click();
        }
    });
    timer->start(200);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(build::productName));
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QStringLiteral("--copy"))
        return copyAndServe(app, args[2]);
    const QStringList scenarios{"bare",           "clipboard",  "open-text",    "playlist", "convert",
                                "quick-edit-move", "quick-edit-delete", "rename-key", "rename-apply", "pdf-save",
                                "download",       "qr-save",        "live-save"};
    const QStringList withoutInput{"bare", "quick-edit-move", "quick-edit-delete"};
    if (args.size() < 3 || !scenarios.contains(args[1]) || (!withoutInput.contains(args[1]) && args.size() < 4)) {
        std::fprintf(stderr, "usage: stall_bench %s <seconds> [input]\n", qPrintable(scenarios.join(QLatin1Char('|'))));
        return 2;
    }
    const QString scenario = args[1];
    const int measureMs = int(args[2].toDouble() * 1000);
    const QString input = args.size() > 3 ? args[3] : QString();

    // A first start without its sheets, so nothing modal sits on the window.
    auto& defaults = os::UserDefaults::standard();
    defaults.set(QString::fromLatin1(AppSettings::keyPolicyAccepted), true);
    defaults.set(QString::fromLatin1(AppSettings::keyToolSetupPromptDone), true);

    QTemporaryDir noTools;
    if (scenario == QStringLiteral("convert")) {
        YTDLPToolLocator::setFixedFoldersOverride(QStringList{noTools.path()});
        qputenv("PATH", QFile::encodeName(noTools.path()));
    }
    if (scenario == QStringLiteral("playlist") && !writePlaylistStandIn(input.toInt())) {
        std::fprintf(stderr, "cannot write the yt-dlp stand-in\n");
        return 1;
    }

    CorvaneApp corvane;
    corvane.showMainWindow();
    QMainWindow* window = corvane.mainWindow();
    WorkspaceRouter& router = WorkspaceRouter::shared();
    if (scenario == QStringLiteral("open-text"))
        router.open(QStringLiteral("text-and-data"), QStringLiteral("text-utilities.main"));
    else if (scenario == QStringLiteral("playlist") || scenario == QStringLiteral("download"))
        router.open(QStringLiteral("media"), QStringLiteral("downloads.download"));
    else if (scenario == QStringLiteral("convert"))
        router.open(QStringLiteral("media"), QStringLiteral("media-convert.main"));
    else if (scenario.startsWith(QStringLiteral("quick-edit")))
        router.open(QStringLiteral("images"), QStringLiteral("quick-edit.main"));
    else if (scenario.startsWith(QStringLiteral("rename")))
        router.open(QStringLiteral("files"), QStringLiteral("batch-rename.main"));
    else if (scenario == QStringLiteral("pdf-save"))
        router.open(QStringLiteral("files"), QStringLiteral("pdf-utilities.main"));
    else if (scenario == QStringLiteral("qr-save"))
        router.open(QStringLiteral("images"), QStringLiteral("qr-code.main"));
    else if (scenario == QStringLiteral("live-save"))
        router.open(QStringLiteral("media"), QStringLiteral("subtitles.live"));
    else
        router.open(QStringLiteral("home"));

    // The page's input, in place before the measuring starts.
    std::function<bool()> ready = [] { return true; };
    if (scenario.startsWith(QStringLiteral("quick-edit"))) {
        auto* view = window->findChild<QuickEditView*>();
        if (!view) {
            std::fprintf(stderr, "Quick Edit is not shown\n");
            return 1;
        }
        QuickEditDocument& doc = view->document();
        doc.load(QuickEditCanvas(12000, 12000, {40, 120, 200, 255}), QDir::temp().filePath(QStringLiteral("big.png")));
        doc.setSelection(PixelRect{0, 0, 12000, 12000});
        ready = [&doc] { return !doc.isEditing(); };
    } else if (scenario.startsWith(QStringLiteral("rename"))) {
        auto* view = window->findChild<BatchRenameView*>();
        if (!view) {
            std::fprintf(stderr, "Batch Rename is not shown\n");
            return 1;
        }
        BatchRenameDocument& doc = view->document();
        if (scenario == QStringLiteral("rename-apply")) {
            RenameOptions options;
            options.prefix = QStringLiteral("r");
            doc.setOptions(options);
        }
        doc.addFiles({input});
        ready = [&doc] { return !doc.isAdding() && !doc.urls().isEmpty() && !doc.isUpdatingPreview(); };
    } else if (scenario == QStringLiteral("pdf-save")) {
        auto* view = window->findChild<PDFUtilitiesView*>();
        if (!view) {
            std::fprintf(stderr, "PDF Tools is not shown\n");
            return 1;
        }
        const QUrl saved = QUrl::fromLocalFile(input + QStringLiteral(".saved.pdf"));
        view->setPanels({[](QWidget*) { return QList<QUrl>(); },
                         [saved](QWidget*, const QString&) { return std::optional<QUrl>(saved); },
                         [](QWidget*) { return std::optional<QUrl>(); }, {}});
        PDFWorkspace& workspace = view->workspace();
        workspace.addPDFs({QUrl::fromLocalFile(input)});
        ready = [&workspace] { return !workspace.pages().isEmpty() && !workspace.isBusy(); };
    }

    // Save PNG… of a long payload (the densest code) answered by the folder.
    if (scenario == QStringLiteral("qr-save")) {
        auto* view = window->findChild<QRCodeView*>();
        if (!view) {
            std::fprintf(stderr, "QR Code is not shown\n");
            return 1;
        }
        const QString path = QDir(input).filePath(QStringLiteral("qr-code.png"));
        view->setSavePanel([path](QWidget*, const QString&) { return std::optional<QString>(path); });
        if (auto* field = view->findChild<QLineEdit*>(QStringLiteral("payloadField"))) {
            field->setText(QStringLiteral("https://example.com/").append(QString(900, QLatin1Char('a'))));
            Q_EMIT field->textEdited(field->text());
        }
    }
    // An hour of live captions, one line every five seconds, saved into the folder.
    if (scenario == QStringLiteral("live-save")) {
        auto* view = window->findChild<LiveSubtitlesView*>();
        if (!view) {
            std::fprintf(stderr, "Live Subtitles is not shown\n");
            return 1;
        }
        LiveSubtitleSession& session = LiveSubtitleSession::shared();
        for (int i = 1; i <= 720; ++i)
            session.handleTranscript(QStringLiteral("Line %1 of the talk, with the words a speaker says in five "
                                                    "seconds or so.")
                                         .arg(i),
                                     5.0 * i, session.currentRun());
        const QString path = QDir(input).filePath(QStringLiteral("talk.srt"));
        view->chooseSaveLocation = [path](QWidget*, const QString&, const QString&) { return std::optional<QString>(path); };
    }

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    qint64 worstAt = 0;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - last - qint64(kTickMs) * 1000000 > worst) {
            worst = now - last - qint64(kTickMs) * 1000000;
            worstAt = last;
        }
        last = now;
    });

    // The file manager hands the dropped list over ready: it is made before
    // the measuring starts, so the window is timed, not this listing.
    QList<QUrl> dropped;
    if (scenario == QStringLiteral("convert")) {
        const QDir folder(input);
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
            dropped.append(QUrl::fromLocalFile(folder.filePath(name)));
    }

    QProcess copier;
    bool showAllClicked = false;
    int status = 0;
    std::function<void()> finish;
    const auto act = [&] {
        if (scenario == QStringLiteral("clipboard")) {
            copier.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--copy"), input});
        } else if (scenario == QStringLiteral("open-text")) {
            if (!dropOn(window->centralWidget(), {QUrl::fromLocalFile(input)})) {
                std::fprintf(stderr, "Text › Transform took no drop of %s\n", qPrintable(input));
                status = 1;
            }
        } else if (scenario == QStringLiteral("playlist")) {
            auto queue = DownloadsQueueLookup::downloadsQueue(corvane.appModel().stateStore(), corvane.settings());
            QPointer<AppSettings> settings(&corvane.settings());
            queue->enqueue(QStringLiteral("https://videos.example/playlist?list=bench"),
                           [settings](const QUrl& url, const QString& folder) {
                               DownloadRequest r = QueueViewModel::defaultRequest(url, folder, settings.data());
                               r.playlistEnabled = true;
                               return r;
                           });
            keepShowingAll(window, &showAllClicked);
        } else if (scenario == QStringLiteral("convert")) {
            if (!dropOn(window->centralWidget(), dropped)) {
                std::fprintf(stderr, "Convert took no drop of %lld files\n", static_cast<long long>(dropped.size()));
                status = 1;
            }
        } else if (scenario == QStringLiteral("quick-edit-move")) {
            window->findChild<QuickEditView*>()->document().moveSelection(40, 30);
        } else if (scenario == QStringLiteral("quick-edit-delete")) {
            window->findChild<QuickEditView*>()->button(QStringLiteral("Delete"))->click();
        } else if (scenario == QStringLiteral("rename-key")) {
            QLineEdit* find = window->findChild<BatchRenameView*>()->findField();
            find->setFocus();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
            QApplication::sendEvent(find, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
            QApplication::sendEvent(find, &release);
        } else if (scenario == QStringLiteral("rename-apply")) {
            auto* view = window->findChild<BatchRenameView*>();
            if (!view->renameButton()->isEnabled()) {
                std::fprintf(stderr, "Rename is not enabled\n");
                status = 1;
            }
            view->renameButton()->click();
        } else if (scenario == QStringLiteral("pdf-save")) {
            window->findChild<PDFUtilitiesView*>()->saveAs();
        } else if (scenario == QStringLiteral("download")) {
            // The watch ends when the file is saved; <seconds> only bounds it.
            FileDownloadManager& downloads = FileDownloadManager::shared();
            QObject::connect(&downloads, &FileDownloadManager::itemsChanged, &app, [&] {
                if (downloads.items().isEmpty())
                    return;
                const FileDownloadItem& item = downloads.items().first();
                if (item.state.is(FileDownloadItem::State::Kind::finished)) {
                    std::fprintf(stderr, "saved %s\n", qPrintable(item.state.path));
                    finish();
                } else if (item.state.is(FileDownloadItem::State::Kind::failed)) {
                    std::fprintf(stderr, "the download failed: %s\n", qPrintable(item.state.message));
                    status = 1;
                    finish();
                }
            });
            if (!downloads.enqueue(QUrl(input))) {
                std::fprintf(stderr, "the link was not taken\n");
                status = 1;
            }
        } else if (scenario == QStringLiteral("qr-save")) {
            window->findChild<QRCodeView*>()->savePNG();
        } else if (scenario == QStringLiteral("live-save")) {
            window->findChild<LiveSubtitlesView*>()->saveSession();
        }
    };

    // Waits for the page's input after the settling time.
    QTimer waitForInput;
    std::function<void()> measure;
    QTimer::singleShot(kSettleMs, &app, [&] {
        QObject::connect(&waitForInput, &QTimer::timeout, &app, [&] {
            if (!ready())
                return;
            waitForInput.stop();
            measure();
        });
        waitForInput.start(50);
    });
    measure = [&] {
        clock.start();
        last = 0;
        tick.start();
        // The timer runs alone a moment first, so a stall at the very start counts too.
        QTimer::singleShot(100, &app, act);
        finish = [&] {
            if (tick.isActive() == false)
                return; // told already
            const qint64 now = clock.nsecsElapsed();
            if (now - last - qint64(kTickMs) * 1000000 > worst) {
                worst = now - last - qint64(kTickMs) * 1000000;
                worstAt = last;
            }
            tick.stop();
            if (scenario == QStringLiteral("playlist") && !showAllClicked) {
                std::fprintf(stderr, "the playlist never offered \"Show all\"\n");
                status = 1;
            }
            // Where the worst stall began, for finding its cause.
            std::fprintf(stderr, "worst stall began %.3f s into %.3f s watched\n", double(worstAt) / 1e9,
                         double(now) / 1e9);
            std::printf("%.4f\n", double(std::max<qint64>(worst, 0)) / 1e9);
            std::fflush(stdout);
            app.exit(status);
        };
        QTimer::singleShot(measureMs, &app, [&] {
            if (scenario == QStringLiteral("download") && tick.isActive()) {
                std::fprintf(stderr, "the download was not saved within the watch\n");
                status = 1;
            }
            finish();
        });
    };
    const int code = app.exec();
    if (copier.state() != QProcess::NotRunning) {
        copier.kill();
        copier.waitForFinished(5000);
    }
    return code;
}
