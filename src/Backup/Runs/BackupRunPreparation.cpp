/*
 * Gathers what a backup run must know before rclone starts, and hands it over as one PreparedRun.
 * prepareNow() works through the steps in order and returns at the first failure, so the fields of
 * later steps keep their defaults and must not be read unless ready() holds. prepare() puts that
 * blocking pass on the global thread pool and lets a timer thread race it. Both threads own the
 * same shared state, and whichever settles it first decides the future's single result.
 */
#include "Backup/Runs/BackupRunPreparation.h"

#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupEncryption.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "OS/Files.h"
#include "Tools/YTDLPToolLocator.h"

#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace BackupRunPreparation {

QString timedOutMessage()
{
    return QStringLiteral("Getting the backup ready took too long (checking the folder, the skip list and the "
                          "keyring). Nothing was sent; try again.");
}

// The order matters: the source is judged before any other work, rclone must be located before the
// crypt variables can be made with it, and the listing needs the finished environment. Each
// failure leaves its sentence in `failure`, which makes ready() false.
PreparedRun prepareNow(const BackupJob& job)
{
    PreparedRun out;
    out.jobID = job.id;
    out.sourceVerdict = BackupSourceGuard::verdict(job.sourcePath.trimmed(), job.sourceVolumeID);
    if (auto refusal = out.sourceVerdict.message(job.sourcePath)) {
        out.failure = *refusal;
        return out;
    }
    // Taken only once the verdict has passed, so a refused source leaves this empty.
    out.sourceIdentity = BackupSourceGuard::sourceIdentity(job.sourcePath.trimmed());
    auto rules = BackupFilterBuilder::prepareRuleFiles(job);
    if (!rules) {
        // Kept twice: the typed error for callers with their own wording, the sentence for all
        // others.
        out.ruleFilesError = rules.error();
        out.failure = rules.error().message();
        return out;
    }
    out.ruleFiles = *rules;
    const auto rclone = YTDLPToolLocator::locate(QStringLiteral("rclone"));
    if (!rclone) {
        out.rcloneMissing = true;
        out.failure = rclone.error().message();
        return out;
    }
    out.rclonePath = *rclone;
    auto environment = BackupCredentialStore::rcloneEnvironment();
    if (!environment) {
        out.failure = environment.error().message();
        return out;
    }
    out.environment = *environment;
    if (job.encryption) {
        const auto crypt = BackupCryptKeychain::cryptEnvironment(job, out.rclonePath);
        if (!crypt) {
            out.failure = crypt.error().message();
            return out;
        }
        for (auto it = crypt->cbegin(); it != crypt->cend(); ++it)
            out.environment.insert(it.key(), it.value());
    }
    // Whether the remote is a folder on this computer, from rclone itself.
    os::ChildSpec listing;
    // Run with the same environment as the backup, since rclone can't read an encrypted
    // configuration without its passphrase. Its limit of 20 seconds lies within prepare()'s
    // default of 60.
    listing.program = out.rclonePath;
    listing.arguments = {QStringLiteral("listremotes"), QStringLiteral("--long")};
    listing.environment = out.environment;
    listing.workingFolder = QStringLiteral("/");
    listing.timeLimitMs = 20000;
    listing.outputBound = 256 * 1024;
    listing.deliverLines = false;
    const os::ChildResult listed = os::ChildProcess::run(listing);
    // A listing that fails or runs out of time doesn't stop the run: the destination then counts
    // as not local, and both steps below leave their values alone.
    out.localDestination =
        listed.succeeded()
        && RcloneText::remoteType(QString::fromUtf8(listed.standardOutput), BackupText::trimBlanks(job.remoteName))
               == QStringLiteral("local");
    // The crypt remote names the folder it wraps in its own variable, so that path has to be
    // rooted as well. A crypt remote called "abc" gives the key RCLONE_CONFIG_ABC_REMOTE. An
    // absent key is not added.
    if (out.localDestination && job.encryption) {
        const QString key = QStringLiteral("RCLONE_CONFIG_") + BackupEncryption::cryptRemoteName().toUpper()
                            + QStringLiteral("_REMOTE");
        if (out.environment.contains(key))
            out.environment.insert(key, RcloneArgumentBuilder::rootedLocally(out.environment.value(key), job.remoteName));
    }
    // Asked at each run, as the runner does: the drive can change. Tried in
    // the folder rclone writes.
    out.destinationIgnoresCase = out.localDestination
                                 && os::Files::ignoresLetterCase(RcloneArgumentBuilder::localDestinationFolder(job))
                                        .value_or(false);
    // A drive whose letter-case test gave no answer is reported as telling case apart.
    return out;
}

// With a limit of zero or less no timer is started, and the future waits as long as the work
// takes. The job is copied into the worker, so the caller's may go away meanwhile.
QFuture<PreparedRun> prepare(const BackupJob& job, int timeLimitMs)
{
    // Whichever comes first, the work or the time limit, settles the promise.
    struct Shared {
        QPromise<PreparedRun> promise;
        std::mutex mutex;
        std::condition_variable changed;
        // Read and written only under the mutex; it is also what the timer waits for.
        bool settled = false;
        // The first call wins. A later one finds `settled` set and drops its result, so the
        // promise is never finished twice.
        void settle(PreparedRun result)
        {
            {
                std::lock_guard lock(mutex);
                if (settled)
                    return;
                settled = true;
                promise.addResult(std::move(result));
                promise.finish();
            }
            // Called after the lock is released, so the woken timer thread doesn't run straight
            // into a held mutex.
            changed.notify_all();
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->promise.start();
    QFuture<PreparedRun> future = shared->promise.future();
    // Time spent queued in a busy pool counts against the limit too, as the timer doesn't wait for
    // the work to begin.
    QThreadPool::globalInstance()->start([shared, job] { shared->settle(prepareNow(job)); });
    if (timeLimitMs > 0) {
        const QUuid id = job.id;
        // A thread of its own, so a full pool can't hold the time limit back. Detached, it relies
        // on its shared pointer to keep the mutex and promise alive.
        std::thread([shared, id, timeLimitMs] {
            {
                // The condition is tested before waiting, so work that finished earlier ends this
                // thread at once. The inner block must release the lock before settle() below
                // takes the same mutex, or the thread would block itself.
                std::unique_lock lock(shared->mutex);
                if (shared->changed.wait_for(lock, std::chrono::milliseconds(timeLimitMs),
                                             [&] { return shared->settled; }))
                    return;
            }
            // The work may still finish between the wait and this settle(); its result then stands
            // and this one is dropped.
            PreparedRun late;
            late.jobID = id;
            late.timedOut = true;
            late.failure = timedOutMessage();
            shared->settle(std::move(late));
        }).detach();
    }
    return future;
}

} // namespace BackupRunPreparation
