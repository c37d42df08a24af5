// What the kernel and the system tools say: a process's stat and status
// files, the counters under /proc and /sys, the mount table, lsblk's JSON,
// the swap list and the drive history file.
#include "FuzzSupport.h"
#include "OS/ProcStat.h"
#include "System/DriveCheck.h"
#include "System/DriveProbes.h"
#include "System/DrivesModel.h"

// Parsers private to the samplers.
#include "System/ProcessSampler.cpp"
#include "System/TelemetrySampler.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [which, rest, length] = fuzz::choose(data, size, 7);
    const QByteArray text = fuzz::bytes(rest, length);
    switch (which) {
    case 0:
        os::ProcStat::parse(text);
        parseStat(text);
        break;
    case 1: {
        quint32 uid = 0;
        qint64 rss = 0;
        bool found = false;
        parseStatus(text, uid, rss, found);
        FUZZ_CHECK(rss >= 0);
        processName(QStringLiteral("/nonexistent"), QString::fromUtf8(text.left(15)), text);
        break;
    }
    case 2:
        telemetryCounterValue(text.constData(), text.constData() + text.size());
        break;
    case 3: {
        const auto mounts = DriveProbes::parseMountInfo(text);
        for (const auto& mount : DriveProbes::driveMounts(mounts))
            DriveProbes::volumeName(mount.mountPoint);
        break;
    }
    case 4:
        for (const auto& device : DriveProbes::parseLsblk(text)) {
            DriveProbes::protocolName(device.transport);
        }
        break;
    case 6: {
        // A mount table and a swap list, split at the first NUL.
        const qsizetype split = text.indexOf('\0');
        const auto mounts = DriveProbes::parseMountInfo(split < 0 ? text : text.left(split));
        const QByteArray swaps = split < 0 ? QByteArray() : text.mid(split + 1);
        for (const auto& mount : mounts) {
            if (const auto use = DriveCheck::systemUse(mount.mountPoint, mounts, swaps))
                FUZZ_CHECK(!use->isEmpty());
        }
        break;
    }
    case 5:
        if (const auto events = DrivesModel::decodeEvents(text)) {
            const auto again = DrivesModel::decodeEvents(DrivesModel::encodeEvents(*events));
            FUZZ_CHECK(again && again->size() == events->size());
        }
        break;
    }
    return 0;
}
