#pragma once
// Small images made on the spot, and ExifTool to add and read back metadata.
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace ImageFixtures {

// Every pixel a different colour, so turns and mirrors show.
inline QImage gradient(int width, int height, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = width > 1 ? x * 255 / (width - 1) : 0;
            const int g = height > 1 ? y * 255 / (height - 1) : 0;
            image.setPixel(x, y, qRgba(r, g, 128, alpha ? 200 : 255));
        }
    }
    return image;
}

inline QString save(const QImage& image, const QString& path, const char* format = nullptr, int quality = -1)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, format, quality))
        qFatal("could not write fixture %s", qPrintable(path));
    return path;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Runs ExifTool; returns its standard output.
inline QByteArray exiftool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        qWarning("exiftool failed: %s", process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// A photo's tags as ExifTool reads them (numbers as numbers).
inline QJsonObject tags(const QString& path)
{
    const QByteArray out = exiftool({QStringLiteral("-j"), QStringLiteral("-n"), path});
    return QJsonDocument::fromJson(out).array().first().toObject();
}

// Adds GPS, an orientation tag and the pixel-size keys a camera writes.
inline void tagAsCameraPhoto(const QString& path, int orientation = 6)
{
    exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-GPSLatitude=48.8584"),
              QStringLiteral("-GPSLatitudeRef=N"), QStringLiteral("-GPSLongitude=2.2945"),
              QStringLiteral("-GPSLongitudeRef=E"), QStringLiteral("-Make=Fixture Camera"),
              QStringLiteral("-Orientation#=%1").arg(orientation), QStringLiteral("-ExifImageWidth=%1").arg(4000),
              QStringLiteral("-ExifImageHeight=%1").arg(3000), QStringLiteral("-IPTC:Keywords=fixture"), path});
}

// Largest difference of any channel between two images of the same size.
inline int maxDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size())
        return 256;
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

} // namespace ImageFixtures
