/*
 * Folds process samples into families, one per application. Each sample's name is stripped of
 * helper words and a closing parenthesis, and its lower-case form is the key that joins samples.
 * The first spelling seen names the family until a better one turns up. The totals are added up
 * from the members on each call, also for every comparison by the two sort predicates.
 */
#include "System/ProcessFamily.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace {

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Kept in lower case, because the word to be looked up is lowered first.
const QSet<QString>& helperWords()
{
    static const QSet<QString> words = {
        QStringLiteral("helper"), QStringLiteral("renderer"), QStringLiteral("gpu"),     QStringLiteral("plugin"),
        QStringLiteral("broker"), QStringLiteral("handler"),  QStringLiteral("crashpad"), QStringLiteral("agent")};
    return words;
}

// Whether `a` is the better shown name than `b`.
bool comesBefore(const QString& a, const QString& b)
{
    // Shorter wins, then an upper-case first letter, then plain string order: "Editor" beats
    // "editor". The shown name thus doesn't depend on which sample came first.
    if (a.size() != b.size())
        return a.size() < b.size();
    const bool aUpper = !a.isEmpty() && a.at(0).isUpper();
    const bool bUpper = !b.isEmpty() && b.at(0).isUpper();
    if (aUpper != bUpper)
        return aUpper;
    return a < b;
}

} // namespace

double ProcessFamily::totalCPU() const
{
    double sum = 0;
    for (const ProcessSample& m : members)
        sum += m.cpuPercent;
    return sum;
}

qint64 ProcessFamily::totalMemory() const
{
    qint64 sum = 0;
    for (const ProcessSample& m : members)
        sum += m.memoryBytes;
    return sum;
}

QString ProcessFamily::familyName(const QString& processName)
{
    QString name = trimSpacesAndTabs(processName);
    if (name.endsWith(QLatin1Char(')'))) {
        const qsizetype open = name.lastIndexOf(QLatin1Char('('));
        if (open >= 0)
            name = trimSpacesAndTabs(name.left(open));
    }
    QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Strips from the end, one word at a time: "Web Helper Renderer" becomes "Web". The last
    // remaining word stays, so a process called just "Helper" keeps its name.
    while (words.size() > 1 && helperWords().contains(words.last().toLower()))
        words.removeLast();
    return words.join(QLatin1Char(' '));
}

std::vector<ProcessFamily> ProcessFamily::group(const std::vector<ProcessSample>& samples)
{
    std::vector<ProcessFamily> families;
    // Holds positions, not pointers, since families may move its elements as it grows.
    QHash<QString, size_t> index;
    for (const ProcessSample& sample : samples) {
        const QString shown = familyName(sample.name);
        const QString key = shown.toLower();
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, families.size());
            families.push_back({shown, {sample}});
            continue;
        }
        ProcessFamily& family = families[*found];
        family.members.push_back(sample);
        // Changing the name leaves the key valid, because both spellings have the same lower-case
        // form.
        if (comesBefore(shown, family.name))
            family.name = shown;
    }
    return families;
}

bool ProcessFamily::byTotalCPU(const ProcessFamily& a, const ProcessFamily& b)
{
    // Greater comes first, so sorting with this gives descending order.
    return a.totalCPU() > b.totalCPU();
}

bool ProcessFamily::byTotalMemory(const ProcessFamily& a, const ProcessFamily& b)
{
    return a.totalMemory() > b.totalMemory();
}
