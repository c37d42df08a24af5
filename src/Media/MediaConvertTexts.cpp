/*
 * Composes the page's sentences from a const model or job, so asking for a text changes nothing.
 * The page-wide texts read counts from the model, while detail() switches on one job's state and
 * passes a finished job's result on to outputDetail(). A middle dot joins the parts, and a part
 * with nothing to say is left out together with its dot.
 */
#include "Media/MediaConvertTexts.h"

#include "App/Format/QORFormat.h"

#include <QFileInfo>

#include <cmath>

namespace MediaConvertTexts {

namespace {
const QString dot = QStringLiteral(" \u00B7 ");
}

QString summary(const MediaConvertModel& model)
{
    const qsizetype n = model.jobs().size();
    QString text = n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
    if (const int done = model.doneCount(); done > 0)
        text += dot + QStringLiteral("%1 done").arg(done);
    if (const int failed = model.failedCount(); failed > 0)
        text += dot + QStringLiteral("%1 failed").arg(failed);
    if (const int cancelled = model.cancelledCount(); cancelled > 0)
        text += dot + QStringLiteral("%1 cancelled").arg(cancelled);
    return text;
}

QString convertButtonTitle(const MediaConvertModel& model)
{
    if (model.isConverting())
        return QStringLiteral("Converting\u2026");
    // Failed and cancelled jobs run again with the waiting ones, so 2 waiting and 1 failed give
    // "Convert 3 files". Both 0 and 1 give the plain title.
    const int n = model.waitingCount() + model.failedCount() + model.cancelledCount();
    return n < 2 ? QStringLiteral("Convert") : QStringLiteral("Convert %1 files").arg(n);
}

QString note(const MediaConvertModel& model)
{
    if (model.jobs().size() == 1)
        return QStringLiteral("Output lands next to the source \u2014 never overwrites.");
    // The 2 filled in here repeats the highest value MediaTargets::concurrencyLimit() returns, and
    // the targets named are those it limits to 1. Change them together.
    return QStringLiteral("Converts up to %1 at a time (one at a time for H.264, HEVC and GIF) \u00B7 output lands "
                          "next to each source \u2014 never overwrites.")
        .arg(2);
}

QString percent(double fraction)
{
    // NaN and the infinities become 0 first, because converting such a value to an integer is
    // undefined.
    const double value = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return QStringLiteral("%1%").arg(qint64(std::trunc(value * 100)));
}

QString outputDetail(const MediaConvertModel::Result& result)
{
    QString text = QORFormat::bytes(result.outputBytes);
    if (result.inputBytes > 0 && result.outputBytes > 0 && result.outputBytes < result.inputBytes) {
        // Truncating the ratio rounds the saving up: 999 of 1000 bytes is 99.9, cut to 99, and
        // reads "1% smaller".
        const qint64 ratio = qint64(std::trunc(double(result.outputBytes) / double(result.inputBytes) * 100.0));
        if (const qint64 saved = 100 - ratio; saved > 0)
            text += dot + QStringLiteral("%1% smaller").arg(saved);
    }
    return text + dot + QStringLiteral("original untouched");
}

QString detail(const MediaConvertModel::Job& job)
{
    using Kind = MediaConvertModel::State::Kind;
    switch (job.state.kind) {
    case Kind::failed: return job.state.message;
    case Kind::running: return job.cancelling ? QStringLiteral("Cancelling\u2026") : QStringLiteral("Converting\u2026");
    case Kind::cancelled: return QStringLiteral("Cancelled \u2014 press Convert to run it again");
    case Kind::done:
        return QFileInfo(job.state.result.outputPath).fileName() + dot + outputDetail(job.state.result);
    case Kind::waiting: break;
    }
    // Reached by a waiting job; with neither duration nor size known the text is just "Waiting".
    QStringList parts;
    if (job.durationSeconds)
        parts << MediaConvertModel::durationText(*job.durationSeconds);
    // The size read when the file was listed: a refresh never touches the disk.
    if (job.sourceBytes)
        parts << QORFormat::bytes(*job.sourceBytes);
    return parts.isEmpty() ? QStringLiteral("Waiting") : QStringLiteral("Waiting") + dot + parts.join(dot);
}

} // namespace MediaConvertTexts
