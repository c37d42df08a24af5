#pragma once
#include <QList>
#include <QString>

#include <optional>

// Which language a file speaks, voted from the engine's detection on up to
// three excerpts spread over it.
namespace LanguageVote {

struct Ballot {
    QString code;
    double probability = 0;
    bool operator==(const Ballot&) const = default;
};

QList<double> excerptStarts(double duration);
std::optional<Ballot> ballot(const QString& stderrText);
// The code with the largest summed probability; the first seen wins a tie.
std::optional<QString> winner(const QList<Ballot>& ballots);

} // namespace LanguageVote
