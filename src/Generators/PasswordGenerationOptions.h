#pragma once
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

// What the password generator draws from. Lengths are clamped to 8…128.
struct PasswordGenerationOptions {
    int length = 20;
    bool includeLowercase = true;
    bool includeUppercase = true;
    bool includeDigits = true;
    bool includeSymbols = true;
    bool excludeAmbiguous = false;

    bool operator==(const PasswordGenerationOptions&) const = default;

    static constexpr int minimumLength = 8;
    static constexpr int maximumLength = 128;
    int clampedLength() const;

    // The chosen sets in fixed order (lower, upper, digits, symbols), without
    // the look-alikes 0 O o 1 l I | when asked.
    QList<QString> characterSets() const;
    // log2(pool size) × length; 0 without a set.
    double entropyBits() const;
    // A new password from the system's secure random source; empty without a set.
    QString generatePassword() const;

    // 64 random bits; tests may stand in their own source.
    using RandomSource = std::function<std::uint64_t()>;
    QString generatePassword(const RandomSource& random) const;
    // A draw in 0…n−1 without bias (n ≥ 1).
    static std::uint64_t uniform(std::uint64_t n, const RandomSource& random);
    // 64 bits from getrandom(2).
    static std::uint64_t systemRandom();
};
