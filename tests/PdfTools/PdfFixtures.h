#pragma once
// qpdf's smart pointers are plain std::shared_ptr.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
// Small PDFs made on the spot with the PDF library, and readers that look at
// what a write produced.
#include "PdfTools/PDFWorkspace.h"

#include <QColor>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <optional>

namespace PdfFixtures {

struct Options {
    // Each page says "<label> <n>" in large type over a coloured band.
    QString label = QStringLiteral("P");
    QColor color = QColor(60, 110, 200);
    // A /Rotate on the page tree's root, inherited by every page.
    int inheritedRotation = 0;
    // Encrypts the file with this password to open it.
    std::optional<QByteArray> userPassword;
};

inline bool makePdf(const QString& path, int pages, const Options& options = {})
{
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle font =
            pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        for (int n = 1; n <= pages; ++n) {
            const QString ops = QStringLiteral("%1 %2 %3 rg 60 420 492 300 re f 0 g BT /F1 64 Tf 90 200 Td (%4 %5) Tj ET")
                                    .arg(options.color.redF(), 0, 'f', 3)
                                    .arg(options.color.greenF(), 0, 'f', 3)
                                    .arg(options.color.blueF(), 0, 'f', 3)
                                    .arg(options.label)
                                    .arg(n);
            const std::string content = ops.toStdString();
            QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
            QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
            fonts.replaceKey("/F1", font);
            resources.replaceKey("/Font", fonts);
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", contents);
            QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
        }
        if (options.inheritedRotation != 0)
            pdf.getRoot().getKey("/Pages").replaceKey("/Rotate",
                                                       QPDFObjectHandle::newInteger(options.inheritedRotation));
        const QByteArray file = QFile::encodeName(path);
        QPDFWriter writer(pdf, file.constData());
        if (options.userPassword)
            writer.setR6EncryptionParameters(options.userPassword->constData(), "owner", true, true, true, true, true,
                                             true, qpdf_r3p_full, true);
        writer.write();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The "<label> <n>" text of each page, read from its content stream.
inline QStringList pageLabels(const QString& path)
{
    QStringList labels;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            std::string text;
            for (QPDFObjectHandle& stream : page.getPageContents()) {
                const auto data = stream.getStreamData(qpdf_dl_generalized);
                text.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            }
            const QString content = QString::fromStdString(text);
            const qsizetype open = content.indexOf(QLatin1Char('('));
            const qsizetype close = content.indexOf(QLatin1Char(')'), open);
            labels.append(open >= 0 && close > open ? content.mid(open + 1, close - open - 1) : QString());
        }
    } catch (const std::exception&) {
    }
    return labels;
}

// What a command-line tool printed, with its exit status.
struct Run {
    int status = -1;
    QString output;
};

inline Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The rotation of every page as pdfinfo reports it.
inline QList<int> pdfinfoRotations(const QString& path)
{
    QList<int> rotations;
    const Run info = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                     QStringLiteral("9999"), path});
    static const QRegularExpression line(QStringLiteral("^Page\\s+\\d+\\s+rot:\\s+(\\d+)"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(info.output);
    while (it.hasNext())
        rotations.append(it.next().captured(1).toInt());
    return rotations;
}

// Waits for one of the workspace's callbacks.
template <class T>
std::optional<T> await(const std::function<void(std::function<void(T)>)>& start, int timeoutMs = 60000)
{
    std::optional<T> result;
    start([&result](T value) { result.emplace(value); });
    (void)QTest::qWaitFor([&result] { return result.has_value(); }, timeoutMs);
    return result;
}

inline std::optional<qint64> add(PDFWorkspace& workspace, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return await<qint64>([&](auto done) { workspace.addPDFs(urls, done); });
}

inline std::optional<bool> save(PDFWorkspace& workspace, const QString& path)
{
    return await<bool>([&](auto done) { workspace.save(QUrl::fromLocalFile(path), done); });
}

inline std::optional<bool> extract(PDFWorkspace& workspace, const QString& path)
{
    return await<bool>([&](auto done) { workspace.extractSelected(QUrl::fromLocalFile(path), done); });
}

inline std::optional<std::optional<qint64>> split(PDFWorkspace& workspace, const QString& folder)
{
    return await<std::optional<qint64>>([&](auto done) { workspace.split(QUrl::fromLocalFile(folder), done); });
}

} // namespace PdfFixtures
