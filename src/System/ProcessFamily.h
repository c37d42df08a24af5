#pragma once
#include "System/ProcessSample.h"

#include <QString>

#include <vector>

// The processes that fold into one application: an application and its
// helpers ("Editor", "Editor Helper (GPU)") show as one row.
struct ProcessFamily {
    QString name;
    std::vector<ProcessSample> members; // in sampling order

    bool operator==(const ProcessFamily&) const = default;

    QString id() const { return name.toLower(); }
    double totalCPU() const;
    qint64 totalMemory() const;

    // "Atlas Browser Helper (GPU)" → "Atlas Browser"; a single word is kept.
    static QString familyName(const QString& processName);
    // Samples to families, in no defined order.
    static std::vector<ProcessFamily> group(const std::vector<ProcessSample>& samples);
    static bool byTotalCPU(const ProcessFamily& a, const ProcessFamily& b);
    static bool byTotalMemory(const ProcessFamily& a, const ProcessFamily& b);
};
