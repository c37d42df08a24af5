/*
 * Makes passwords from the enabled character sets and estimates their strength from the same sets.
 * Generation draws one character from each set, fills up from all of them together, then shuffles.
 * Every draw goes through uniform(), which turns raw 64-bit values into an index; the default
 * source is the kernel's.
 */
#include "Generators/PasswordGenerationOptions.h"

#include <QtGlobal>

#include <cerrno>
#include <cmath>
#include <sys/random.h>

int PasswordGenerationOptions::clampedLength() const { return std::clamp(length, minimumLength, maximumLength); }

QList<QString> PasswordGenerationOptions::characterSets() const
{
    QList<QString> sets;
    if (includeLowercase)
        sets.append(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    if (includeUppercase)
        sets.append(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    if (includeDigits)
        sets.append(QStringLiteral("0123456789"));
    if (includeSymbols)
        sets.append(QStringLiteral("!@#$%^&*()-_=+[]{}:,.?/"));
    if (excludeAmbiguous) {
        static const QString lookAlikes = QStringLiteral("0Oo1lI|");
        for (QString& set : sets) {
            QString kept;
            for (QChar c : set) {
                if (!lookAlikes.contains(c))
                    kept.append(c);
            }
            set = kept;
        }
    }
    // generatePassword() draws from every set returned here, so none may be empty.
    sets.removeIf([](const QString& set) { return set.isEmpty(); });
    return sets;
}

double PasswordGenerationOptions::entropyBits() const
{
    qsizetype pool = 0;
    for (const QString& set : characterSets())
        pool += set.size();
    // With no characters log2 would give minus infinity.
    if (pool == 0)
        return 0;
    return std::log2(double(pool)) * clampedLength();
}

std::uint64_t PasswordGenerationOptions::systemRandom()
{
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is already filled.
    while (filled < sizeof value) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Without the kernel's random source no password can be made safely.
            qFatal("getrandom failed: %d", errno);
        }
        filled += size_t(got);
    }
    return value;
}

std::uint64_t PasswordGenerationOptions::uniform(std::uint64_t n, const RandomSource& random)
{
    // Multiply-and-shift with rejection of the few low values that would bias the result.
    unsigned __int128 m = (unsigned __int128)n * random();
    // The high half of the product is the result, below n; the low half decides whether the draw
    // is rejected. n must not be 0.
    std::uint64_t low = std::uint64_t(m);
    if (low < n) {
        // 0 - n wraps to 2^64 - n, so t is 2^64 mod n. For n = 10 that is 6, and low halves 0 to 5
        // are drawn again. As t is below n, the outer test often avoids this division.
        const std::uint64_t t = (0 - n) % n;
        while (low < t) {
            m = (unsigned __int128)n * random();
            low = std::uint64_t(m);
        }
    }
    return std::uint64_t(m >> 64);
}

QString PasswordGenerationOptions::generatePassword() const { return generatePassword(&systemRandom); }

QString PasswordGenerationOptions::generatePassword(const RandomSource& random) const
{
    const QList<QString> sets = characterSets();
    QString pool;
    for (const QString& set : sets)
        pool += set;
    if (pool.isEmpty())
        return {};
    const int length = clampedLength();
    QString chars;
    // One from each set first, so every enabled kind is present before the fill.
    for (const QString& set : sets)
        chars.append(set.at(qsizetype(uniform(std::uint64_t(set.size()), random))));
    while (chars.size() < length)
        chars.append(pool.at(qsizetype(uniform(std::uint64_t(pool.size()), random))));
    // Swaps each position with a random one from itself onwards, so the guaranteed characters
    // don't stay at the front in set order.
    qsizetype i = 0;
    for (qsizetype n = chars.size(); n > 1; --n, ++i) {
        const auto r = qsizetype(uniform(std::uint64_t(n), random));
        if (r != 0)
            std::swap(chars[i], chars[i + r]);
    }
    // Cuts only when there are more sets than the length allows; the shuffle has then already
    // decided which characters stay.
    return chars.left(length);
}
