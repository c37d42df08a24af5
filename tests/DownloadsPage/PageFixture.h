#pragma once
#include "App/AppSettings.h"
#include "Downloads/FileDownloadManager.h"
#include "Downloads/QueueViewModel.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"
#include "TestHttpServer.h"

#include <QDir>

#include <memory>

// The real download engine over a temporary HOME, with a local web server
// that serves the pages and files the Downloads page is tested with.
struct PageFixture {
    TempHome home;
    os::UserDefaults defaults{home.file("config/defaults.json")};
    AppSettings settings{defaults};
    QueueViewModel queue{settings};
    FileDownloadManager files;
    TestHttpServer server;
    QString folder = home.file("Downloads");

    PageFixture()
    {
        QDir().mkpath(folder);
        settings.setDownloadFolderPath(folder);
        queue.setInstalledBrowsers([] { return QList<SignInBrowser>{}; });
        files.setDestinationProvider([this] { return folder; });
        server.route("/three.html", TestHttpServer::Response::ok(page("Road Trip", 3), "text/html; charset=utf-8"));
        server.route("/one.html", TestHttpServer::Response::ok(page("Solo", 1), "text/html; charset=utf-8"));
        server.route("/a.mp4", TestHttpServer::Response::ok(QByteArray(4000, 'v'), "video/mp4"));
        TestHttpServer::Response attachment = TestHttpServer::Response::ok(QByteArray(3000, 'r'), "application/octet-stream");
        attachment.contentDisposition = "attachment; filename=\"report-2026.pdf\"";
        server.route("/get", attachment);
        server.route("/data.zip", TestHttpServer::Response::ok(QByteArray(2500, 'z')));
    }

    // A page with `videos` <video> tags, which yt-dlp lists as a playlist when there are several.
    static QByteArray page(const QByteArray& title, int videos)
    {
        QByteArray html = "<html><head><title>" + title + "</title></head><body>";
        for (int i = 0; i < videos; ++i)
            html += "<video src=\"/a.mp4\"></video>";
        return html + "</body></html>";
    }

    // A file that trickles out slowly enough to be still downloading while a test acts.
    void routeSlow(const QString& path)
    {
        TestHttpServer::Response slow = TestHttpServer::Response::ok(QByteArray(200000, 's'));
        slow.bytesPerSecond = 2000;
        server.route(path, slow);
    }

    QString link(const QString& path) const { return server.url(path).toString(); }
};
