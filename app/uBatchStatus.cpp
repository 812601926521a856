#include "uBatchStatus.h"

#include "uDFile.h"
#include "uPlayerWords.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

TBatchStatus DescribeBatchStatus(const TDownloadBatch& batch, const TWindowStatus& window) {
    auto words = [](const QString& text) { return TStatusPiece{text, false}; };
    auto name = [](const QString& text) { return TStatusPiece{text, true}; };
    auto fileName = [](const DFile& task) { return QFileInfo(task.FileName).fileName(); };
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
        const QString& folder = batch.SaveFolder();
        if (problem == TBatchProblem::FolderNotWritable && !folder.isEmpty() &&
            text.endsWith(folder))
            return TStatusRow{words(text.chopped(folder.size())), name(folder)};
        return TStatusRow{words(text)};
    };

    if (window.Problem != TBatchProblem::None) {
        rows.append(problemRow(window.Problem));
    } else if (window.ListLoading || (state == TBatchState::Downloading && tasks.empty())) {
        rows.append({words(vorn::DescribeListLoading())});
    } else if (state == TBatchState::Downloading) {
        const auto now = batch.Clock().Now();
        std::vector<const DFile*> trouble;
        for (const auto& task : tasks)
            if (!task->HasFinished && task->LastAttempt().Result == TAttemptResult::Failed)
                trouble.push_back(task.get());
        for (const DFile* task : trouble)
            details.append(fileName(*task) + QStringLiteral("：") +
                           vorn::DescribeTaskTrouble(*task, batch.Failures(task), now));
        if (trouble.size() == 1) {
            const DFile& task = *trouble.front();
            rows.append({name(fileName(task)),
                         words(QStringLiteral("：") +
                               vorn::DescribeTaskTrouble(task, batch.Failures(&task), now))});
        } else if (trouble.size() > 1) {
            auto reason = [](const DFile& task) {
                return vorn::DescribeFailure(task.LastAttempt(),
                                             QFileInfo(task.FileName).absolutePath());
            };
            const QString first = reason(*trouble.front());
            const bool shared = std::all_of(trouble.begin(), trouble.end(),
                                            [&](const DFile* t) { return reason(*t) == first; });
            std::optional<std::chrono::seconds> soonest;
            for (const DFile* task : trouble) {
                const TAttemptEnd end = task->LastAttempt();
                if (!end.RetryArmed)
                    continue;
                const auto left =
                    std::max(std::chrono::seconds(0),
                             std::chrono::ceil<std::chrono::seconds>(end.RetryAt - now));
                soonest = soonest ? std::min(*soonest, left) : left;
            }
            rows.append({words(vorn::DescribeFilesInTrouble(int(trouble.size()),
                                                            shared ? first : QString())),
                         name(fileName(*trouble.front())),
                         words(vorn::DescribeMoreInTrouble(shared ? QString() : first, soonest))});
        }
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
    } else if (state == TBatchState::Prompting) {
        rows.append({words(vorn::DescribeAllDownloaded(progress.Files))});
    } else if (tasks.empty() && !batch.ListOutcome().Ok()) {
        rows.append(problemRow(refused ? TBatchProblem::ListSignature : TBatchProblem::NoList));
    } else if (!window.Mismatched.isEmpty()) {
        rows.append({words(vorn::DescribeMismatchedFiles()),
                     name(vorn::DescribeFileList(window.Mismatched))});
    }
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
