#include "uBatchStatus.h"

#include "uDFile.h"
#include "uPlayerWords.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

TBatchStatus DescribeBatchStatus(const TDownloadBatch& batch, const TWindowStatus& window) {
    auto words = [](const QString& text) { return TStatusPiece{text, false}; };
    auto name = [](const QString& text) { return TStatusPiece{text, true}; };
    // A refused name is shown as listed: decoded it may hold a path or a control character.
    auto shownName = [](const DFile& task) { return vorn::ShownFileName(task.Url()); };
    QList<TStatusRow> rows;
    QStringList details; // every file in trouble, for the tooltip and screen readers

    const TBatchState state = batch.State();
    const TBatchProgress progress = batch.Progress();
    const auto& tasks = batch.DownloadFiles();
    const bool refused = batch.ListSignature() != vorn::SignatureVerdict::NotChecked &&
                         batch.ListSignature() != vorn::SignatureVerdict::Valid;
    auto problemRow = [&](TBatchProblem problem) {
        const QString text =
            vorn::DescribeBatchProblem(problem, batch.ListOutcome(), batch.BytesShort(),
                                       batch.SaveFolder(), batch.ListSignature());
        // A long folder is shortened, never the words before it.
        const QString folder = QDir::toNativeSeparators(batch.SaveFolder());
        if (problem == TBatchProblem::FolderNotWritable && !folder.isEmpty() &&
            text.endsWith(folder))
            return TStatusRow{words(text.chopped(folder.size())), name(folder)};
        // A start asks for the list again: the count shows it did, and the reason is its own.
        if (problem == TBatchProblem::NoList && window.ListFailures > 1)
            return TStatusRow{
                words(text + QStringLiteral("（已尝试 %1 次）").arg(window.ListFailures))};
        return TStatusRow{words(text)};
    };

    if (window.Problem != TBatchProblem::None) {
        rows.append(problemRow(window.Problem));
    } else if (window.NoThread && state == TBatchState::Downloading) {
        // Nothing moves until a thread is made: said instead of a list or bar that waits.
        rows.append({words(vorn::DescribeNoThread())});
    } else if (window.ListLoading || (state == TBatchState::Downloading && tasks.empty())) {
        rows.append({words(vorn::DescribeListLoading())});
    } else if (state == TBatchState::Downloading) {
        const auto now = batch.Clock().Now();
        // Files refused for good and files waiting for a retry are said apart: one row
        // each, so a countdown never seems to promise a retry that will not come.
        const std::vector<const DFile*> givenUp = batch.GivenUp();
        std::vector<const DFile*> skipped, retrying;
        for (const auto& task : tasks) {
            // A file that moved to another server and is on its way from there is said
            // with the mirrors below, not as a file in trouble.
            if (!batch.IsInTrouble(*task))
                continue;
            const bool gaveUp =
                std::find(givenUp.begin(), givenUp.end(), task.get()) != givenUp.end();
            (gaveUp ? skipped : retrying).push_back(task.get());
            details.append(shownName(*task) + QStringLiteral("：") +
                           vorn::DescribeTaskTrouble(*task, batch.Failures(task.get()),
                                                     batch.RetryDue(*task), now));
        }
        auto folderOf = [](const DFile& task) { return QFileInfo(task.FileName).absolutePath(); };
        auto group = [&](const std::vector<const DFile*>& files, bool retries) {
            if (files.empty())
                return;
            const DFile& firstTask = *files.front();
            if (files.size() == 1) {
                rows.append({name(shownName(firstTask)),
                             words(QStringLiteral("：") +
                                   vorn::DescribeTaskTrouble(firstTask, batch.Failures(&firstTask),
                                                             batch.RetryDue(firstTask), now))});
                return;
            }
            auto reason = [&](const DFile& task) {
                return retries ? vorn::DescribeFailure(task.LastAttempt(), folderOf(task))
                               : vorn::DescribeSkipReason(task.LastAttempt(), folderOf(task));
            };
            const QString first = reason(firstTask);
            const bool shared = std::all_of(files.begin(), files.end(),
                                            [&](const DFile* t) { return reason(*t) == first; });
            std::optional<std::chrono::seconds> soonest;
            for (const DFile* task : files) {
                const auto due = batch.RetryDue(*task);
                if (!retries || !due)
                    continue;
                const auto left = std::max(std::chrono::seconds(0),
                                           std::chrono::ceil<std::chrono::seconds>(*due - now));
                soonest = soonest ? std::min(*soonest, left) : left;
            }
            const int count = int(files.size());
            const QString sharedReason = shared ? first : QString();
            rows.append({words(retries ? vorn::DescribeFilesInTrouble(count, sharedReason)
                                       : vorn::DescribeFilesSkipped(count, sharedReason)),
                         name(shownName(firstTask)),
                         words(vorn::DescribeMoreInTrouble(shared ? QString() : first, soonest))});
        };
        group(skipped, false);
        group(retrying, true);
        // Files that come from a mirror are said, with the mirror, while they come.
        int fromMirror = 0;
        QString mirror;
        for (const auto& task : tasks) {
            const QString server = batch.ServerOf(task.get());
            if (task->HasFinished() || server.isEmpty() || batch.IsInTrouble(*task))
                continue; // a file waiting for its retry is said above
            ++fromMirror;
            mirror = mirror.isEmpty() ? server : mirror;
            details.append(shownName(*task) + QStringLiteral("：") +
                           vorn::DescribeFromMirror(1, server));
        }
        if (fromMirror > 0)
            rows.append({words(vorn::DescribeFromMirror(fromMirror, mirror))});
        // Files updated from their indexes say what they keep and fetch; the others the
        // publisher changed come anew: said while any of them is still to come.
        if (const auto updates = batch.Updates())
            rows.append({words(vorn::DescribeUpdates(*updates))});
        else if (batch.ChangedOnServer() > batch.ChangedWithIndex())
            rows.append({words(vorn::DescribeChangedOnServer(batch.ChangedOnServer() -
                                                             batch.ChangedWithIndex()))});
        // The whole batch's speed and time left stay in view whatever the files say.
        TBatchProgress shown = progress;
        if (shown.Remaining && shown.Remaining->count() < 1)
            shown.Remaining.reset(); // never "剩余 0 秒" while bytes are still missing
        rows.append({words(vorn::DescribeProgress(shown))});
    } else if (state == TBatchState::Paused) {
        rows.append({words(vorn::DescribePaused(progress))});
    } else if (state == TBatchState::Checking) {
        rows.append({words(
            window.FullCheck ? vorn::DescribeChecking(batch.FinishedMD5FileCount(), progress.Files)
                             : vorn::DescribeInstallerCheck())});
    } else if (state == TBatchState::Prompting && window.Refused.isEmpty()) {
        rows.append({words(vorn::DescribeAllDownloaded(progress.Files))});
    } else if (tasks.empty() && !batch.ListOutcome().Ok()) {
        rows.append(problemRow(refused ? TBatchProblem::ListSignature : TBatchProblem::NoList));
    } else {
        // A window started again after a crash or a close says at once what the first
        // start continues, from the files on disk.
        if (const auto kept = batch.KeptFromEarlier())
            rows.append({words(vorn::DescribeKeptFromEarlier(*kept))});
        if (batch.ChangedWithIndex() > 0)
            rows.append({words(vorn::DescribeUpdatedOnServer(batch.ChangedWithIndex()))});
        if (batch.ChangedOnServer() > batch.ChangedWithIndex())
            rows.append({words(vorn::DescribeChangedOnServer(batch.ChangedOnServer() -
                                                             batch.ChangedWithIndex()))});
        if (!window.Mismatched.isEmpty())
            rows.append({words(vorn::DescribeMismatchedFiles()),
                         name(vorn::DescribeFileList(window.Mismatched))});
        // Until the next start the player sees which files the batch ended without.
        if (!window.Refused.isEmpty())
            rows.append({words(vorn::DescribeRefusedFiles()),
                         name(vorn::DescribeFileList(window.Refused))});
    }
    // A mirrors file that was not taken is said while the list holds: the files still come,
    // from the list's own server.
    if (batch.MirrorsRefused() != vorn::MirrorsRefusal::None && batch.ListOutcome().Ok() &&
        window.Problem == TBatchProblem::None)
        rows.prepend(
            {words(vorn::DescribeMirrorsRefusal(batch.MirrorsRefused(), batch.MirrorsProblem()))});
    // Entries of the list that name no file it could fetch stay named above the rest while
    // the list holds: the files of the other entries are fetched.
    const auto& malformed = batch.MalformedEntries();
    if (!malformed.empty() && batch.ListOutcome().Ok() && window.Problem == TBatchProblem::None) {
        rows.prepend({words(vorn::DescribeMalformedCount(int(malformed.size()))),
                      name(vorn::DescribeMalformedEntry(malformed.front()))});
        for (const MalformedListEntry& entry : malformed)
            details.append(vorn::DescribeMalformedEntry(entry));
    }
    return {rows, details.size() > 1 ? details.join(QLatin1Char('\n')) : QString()};
}
