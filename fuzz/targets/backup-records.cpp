// The backup records read from files another program may have written: a
// stored job, a job file given to the command line, the outcome a scheduled
// run leaves, and a stored connection.
#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "FuzzSupport.h"
#include "OS/JsonCodec.h"

namespace {

void checkJob(const BackupJob& job)
{
    // Written and read back, a job is the same job.
    const auto again = BackupJob::fromJson(os::json::parse(os::json::dumpBytes(job.toJson())).value());
    FUZZ_CHECK(again && *again == job);
    job.routeSummary();
    job.currentDestination();
    if (job.schedule) {
        job.schedule->summary();
        job.schedule->systemdCalendar();
        job.schedule->calendarInterval();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [which, rest, length] = fuzz::choose(data, size, 4);
    const QByteArray bytes = fuzz::bytes(rest, length);
    switch (which) {
    case 0:
        if (const auto json = os::json::parse(bytes))
            if (const auto job = BackupJob::fromJson(*json))
                checkJob(*job);
        break;
    case 1:
        if (const auto spec = BackupCommandLine::Spec::decode(bytes)) {
            const BackupJob job = spec->makeJob();
            checkJob(job);
        } else {
            FUZZ_CHECK(!spec.error().isEmpty());
        }
        break;
    case 2:
        if (const auto outcome = ScheduledRunOutcome::fromBytes(bytes)) {
            const auto again = ScheduledRunOutcome::fromBytes(os::json::dumpBytes(outcome->toJson()));
            FUZZ_CHECK(again && *again == *outcome);
            outcome->backupOutcome();
            outcome->failureMessage();
        }
        break;
    case 3:
        if (const auto json = os::json::parse(bytes))
            if (const auto connection = BackupConnection::fromJson(*json))
                BackupConnection::fromJson(connection->toJson());
        break;
    }
    return 0;
}
