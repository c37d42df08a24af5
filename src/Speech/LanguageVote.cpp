/*
 * Picks up to three excerpt start times from a file's duration, parses a detection line into a
 * code and a probability, and sums the probabilities per code to find the winner. The functions
 * share no state: the caller carries the values from one to the next.
 */
#include "Speech/LanguageVote.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

QList<double> LanguageVote::excerptStarts(double d)
{
    if (std::isnan(d) || !(d > 0))
        return {};
    if (d <= 30)
        return {0};
    if (d < 120)
        return {(d - 30) * 0.5};
    // A file of 200 s gives 30, 80 and 130.
    return {std::min(d - 30, 0.15 * d), std::min(d - 30, 0.40 * d), std::min(d - 30, 0.65 * d)};
}

std::optional<LanguageVote::Ballot> LanguageVote::ballot(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("auto-detected language: ([A-Za-z]{2,3}) \\(p = ([0-9.]+)\\)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double p = match.captured(2).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return Ballot{match.captured(1).toLower(), p};
}

std::optional<QString> LanguageVote::winner(const QList<Ballot>& ballots)
{
    QStringList order;
    QHash<QString, double> totals;
    for (const Ballot& b : ballots) {
        // The negated test also drops a NaN probability, which would spoil its code's total.
        if (b.code.isEmpty() || !(b.probability > 0))
            continue;
        if (!totals.contains(b.code))
            order.append(b.code);
        totals[b.code] += b.probability;
    }
    if (order.isEmpty())
        return std::nullopt;
    QString best = order.first();
    for (const QString& code : order) {
        if (totals.value(code) > totals.value(best))
            best = code;
    }
    return best;
}
