/*
 * Builds sample PDFs with qpdf, reads page text and rotation back out of finished files, and turns
 * the workspace's callback calls into calls that return a value. makePdf and pageLabels depend on
 * each other: the first writes each page's label as a text string in the content stream, the
 * second takes the first such string it finds. Rotation is read by the pdfinfo program, so it is
 * judged by a tool other than the library that wrote the file. The wrappers at the end go through
 * await, which keeps the event loop turning until the answer comes.
 */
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

// Callers fill this with designated initialisers, which C++ accepts in declaration order only, so
// a new field must not change the order of those already here.
struct Options {
    // Each page says "<label> <n>" in large type over a coloured band.
    QString label = QStringLiteral("P");
    // Written as three fractions with three decimals: the default comes out as 0.235 0.431 0.784.
    QColor color = QColor(60, 110, 200);
    // A /Rotate on the page tree's root, inherited by every page.
    int inheritedRotation = 0;
    // Encrypts the file with this password to open it.
    std::optional<QByteArray> userPassword;
    // Document-level parts a real file carries: document information, an
    // outline entry per page, page labels, an attached file and a form field
    // on the first page.
    bool documentStructure = false;
};

inline bool makePdf(const QString& path, int pages, const Options& options = {})
{
    // qpdf reports trouble by throwing, in parsing as well as in writing, so one handler around
    // everything turns any of it into false.
    try {
        QPDF pdf;
        pdf.emptyPDF();
        // An indirect object, so that all pages refer to one font instead of each holding a copy.
        QPDFObjectHandle font =
            pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        for (int n = 1; n <= pages; ++n) {
            // The band leaves 60 points on either side of the 612-point page (60 + 492 = 552). The
            // label goes into the PDF string as it is, so it must not hold parentheses or
            // backslashes; pageLabels also stops at the first closing one. Label "P" on the second
            // page gives "(P 2) Tj".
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
            // The false asks for the page to go last rather than first, so page n stands at index
            // n - 1.
            QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
        }
        // Needs at least one page, because the form field is put on the first one.
        if (options.documentStructure) {
            auto pagesList = pdf.getAllPages();
            QPDFObjectHandle root = pdf.getRoot();
            QPDFObjectHandle info = pdf.makeIndirectObject(
                QPDFObjectHandle::parse("<< /Title (Quarterly Report) /Author (Finance) >>"));
            // Document information hangs from the trailer, whereas the other parts below hang from
            // the root.
            pdf.getTrailer().replaceKey("/Info", info);
            QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
            QList<QPDFObjectHandle> entries;
            for (size_t n = 0; n < pagesList.size(); ++n) {
                // Indirect, because the neighbours, /First and /Last will all refer to this same
                // entry.
                QPDFObjectHandle entry = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                entry.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("Chapter " + std::to_string(n + 1)));
                entry.replaceKey("/Parent", outlines);
                QPDFObjectHandle dest = QPDFObjectHandle::newArray();
                // The destination is the page object itself and not a page number, so a test can
                // check that it still leads to a page of the saved file.
                dest.appendItem(pagesList[n]);
                dest.appendItem(QPDFObjectHandle::newName("/Fit"));
                entry.replaceKey("/Dest", dest);
                entries.append(entry);
            }
            // A second pass, since an entry can only be linked once its neighbour exists. With
            // three pages the first gets only /Next, the second both links and the third only
            // /Prev.
            for (qsizetype n = 0; n < entries.size(); ++n) {
                if (n > 0)
                    entries[n].replaceKey("/Prev", entries[n - 1]);
                if (n + 1 < entries.size())
                    entries[n].replaceKey("/Next", entries[n + 1]);
            }
            if (!entries.isEmpty()) {
                outlines.replaceKey("/First", entries.first());
                outlines.replaceKey("/Last", entries.last());
                outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(entries.size()));
            }
            root.replaceKey("/Outlines", outlines);
            // One range from page index 0 in lower-case roman style: i, ii, iii.
            root.replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >>] >>"));
            QPDFObjectHandle attached = QPDFObjectHandle::newStream(&pdf, std::string("attached notes"));
            attached.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
            QPDFObjectHandle spec = QPDFObjectHandle::parse("<< /Type /Filespec /F (notes.txt) >>");
            QPDFObjectHandle ef = QPDFObjectHandle::newDictionary();
            ef.replaceKey("/F", attached);
            spec.replaceKey("/EF", ef);
            // A name tree's array alternates key and value, here the name and then its file
            // specification.
            QPDFObjectHandle names = QPDFObjectHandle::newArray();
            names.appendItem(QPDFObjectHandle::newString("notes.txt"));
            names.appendItem(pdf.makeIndirectObject(spec));
            QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
            tree.replaceKey("/Names", names);
            QPDFObjectHandle nameDict = QPDFObjectHandle::newDictionary();
            nameDict.replaceKey("/EmbeddedFiles", tree);
            root.replaceKey("/Names", nameDict);
            // One object is both the form field and its box on the page. It is listed under the
            // page's /Annots and the form's /Fields, so it has to be indirect.
            QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Customer) /V (Acme) /Rect [60 60 300 90] >>"));
            field.replaceKey("/P", pagesList.front());
            QPDFObjectHandle annots = QPDFObjectHandle::newArray();
            annots.appendItem(field);
            pagesList.front().replaceKey("/Annots", annots);
            QPDFObjectHandle fields = QPDFObjectHandle::newArray();
            fields.appendItem(field);
            QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
            form.replaceKey("/Fields", fields);
            root.replaceKey("/AcroForm", form);
        }
        // The pages carry no /Rotate of their own and so take this one. Zero writes no key at all.
        if (options.inheritedRotation != 0)
            pdf.getRoot().getKey("/Pages").replaceKey("/Rotate",
                                                       QPDFObjectHandle::newInteger(options.inheritedRotation));
        const QByteArray file = QFile::encodeName(path);
        QPDFWriter writer(pdf, file.constData());
        // Every permission is granted, so needing a password to open the file is all that sets it
        // apart from a plain one.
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
    // The list has one entry per page read, in page order. A page without a string adds a null
    // one, so later positions still match, and a file that cannot be opened gives an empty list.
    QStringList labels;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            std::string text;
            // A page's content may be split over several streams, so they are joined before the
            // search. They must be decoded first, as the writer compresses streams by default.
            for (QPDFObjectHandle& stream : page.getPageContents()) {
                const auto data = stream.getStreamData(qpdf_dl_generalized);
                text.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            }
            const QString content = QString::fromStdString(text);
            // The first parenthesised string on the page is the label: "(P 2)" gives "P 2".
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
    // Stays at -1 when the program did not start, ran out of time or crashed, so a check for 0
    // fails in all three cases.
    int status = -1;
    QString output;
};

// Blocks for up to a minute. Error output is merged into the normal output, so a failed check can
// print everything the tool said.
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
    // The page range is what makes pdfinfo print a line for each page instead of one for the
    // document; 9999 is simply beyond the length of the documents used here. If the tool cannot
    // run, the list is empty.
    QList<int> rotations;
    const Run info = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                     QStringLiteral("9999"), path});
    // Asking for a page number before "rot:" leaves the size lines out: "Page    1 rot:  90" gives
    // 90. The multiline option lets the anchor match at every line start.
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
    // Stays empty only when the time runs out, so a callback that reports false or 0 can be told
    // from one that did not come.
    std::optional<T> result;
    start([&result](T value) { result.emplace(value); });
    (void)QTest::qWaitFor([&result] { return result.has_value(); }, timeoutMs);
    return result;
}

// Gives the number of files the workspace says it added, or nothing on a timeout. The result type
// is spelled out because it cannot be deduced from a lambda.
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

// Two layers: the outer is empty when the callback did not come in time, the inner when it came
// without a count, as it does for a workspace with no pages.
inline std::optional<std::optional<qint64>> split(PDFWorkspace& workspace, const QString& folder)
{
    return await<std::optional<qint64>>([&](auto done) { workspace.split(QUrl::fromLocalFile(folder), done); });
}

} // namespace PdfFixtures
