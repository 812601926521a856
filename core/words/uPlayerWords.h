// The player's words: sizes, durations, progress, the reason of every failure and the
// problems that stop a batch, shared by the window and the command line so both say the
// same thing the same way.
//
// Threads: every function may be called from any thread.
#pragma once

#include "uBatchTypes.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uListSignature.h"

#include <QLocale>
#include <QString>

#include <chrono>

namespace vorn {

// "1.2 GB", "1.5 kB" in the conventions of `locale`, SI units with steps of 1000 (5000
// bytes is "5.0 kB"); below a kilobyte "512 bytes" in the player's language ("512 字节").
QString FormatBytes(qint64 bytes, const QLocale& locale = QLocale());
// "2 分 10 秒", "45 秒", "1 小时 3 分".
QString FormatDuration(std::chrono::seconds span);
// "3/12 个文件 · 12.4 MB/s · 剩余 2 分 10 秒" (parts left out when unknown).
QString DescribeProgress(const TBatchProgress& progress);
// "已暂停 · 3/12 个文件".
QString DescribePaused(const TBatchProgress& progress);
// "将继续上次的下载 · 已下载 42.0 MB（2 个文件）": what earlier runs left, before the start
// that continues it.
QString DescribeKeptFromEarlier(const TKeptWork& kept);
// "2 个文件已在服务器上更新，将重新下载": files whose remembered digest is not the list's,
// which the start fetches anew.
QString DescribeChangedOnServer(int files);
// "1 个文件已在服务器上更新，只下载变化的部分": those of them with a chunk index.
QString DescribeUpdatedOnServer(int files);
// "正在更新 2 个文件：保留 228 MB，下载 2.1 MB": files updated in place from their chunk
// indexes, what they keep of the versions on disk and what comes over the network.
QString DescribeUpdates(const TUpdateWork& work);
// "已更新：保留 228 MB，下载 2.1 MB": one file's update.
QString DescribeFileUpdate(qint64 kept, qint64 fetched);
// "f1.pak：MD5 校验失败，正在修复，只下载不同的部分": a failed check repaired in place.
QString DescribeDigestRepair(const QString& fileName);
// "正在校验 5/12 个文件".
QString DescribeChecking(int checked, int total);
// The installer alone is checked (the player skipped the check of the others).
QString DescribeInstallerCheck();
// "全部 12 个文件已下载": every file is complete, the check is not yet chosen.
QString DescribeAllDownloaded(int files);
// "MD5 校验失败，已删除", or that the file could not be read: for where the name is said
// already (beside it in a list of failures, a JSON field of its own).
QString DescribeDigestFault(bool deleted);
// "data2.pak：MD5 校验失败，已删除", or that the file could not be read.
QString DescribeDigestFailure(const QString& fileName, bool deleted);
// Why an attempt failed: "服务器返回 404", "磁盘空间不足" ...
QString DescribeFailure(const TAttemptEnd& end, const QString& saveFolder);
// Why a request failed, in a phrase per kind of failure: "无法连接服务器", "连接被中断" ...
QString DescribeHttpFailure(const vorn::HttpOutcome& outcome);
// "data2.pak：服务器返回 404，8 秒后重试（第 3 次）" for a task whose last attempt failed;
// `retryDue`: when its next attempt comes (the batch's RetryDue), empty when none is armed;
// `now` on the clock that time was set by.
QString DescribeTaskProblem(const DFile& task, int failures,
                            std::optional<std::chrono::steady_clock::time_point> retryDue,
                            std::chrono::steady_clock::time_point now);
// The batch-wide problems, with their reasons; `signature` says why a list was refused
// (ListSignature).
QString DescribeBatchProblem(TBatchProblem problem, const vorn::HttpOutcome& listOutcome,
                             qint64 bytesShort, const QString& saveFolder,
                             vorn::SignatureVerdict signature = vorn::SignatureVerdict::NotChecked);
// Why a list's signature does not hold: "签名已过期" ...
QString DescribeSignature(vorn::SignatureVerdict verdict);
// Why the list's mirrors file was not used, with `detail` (the English particulars);
// empty for None. The list is used all the same.
QString DescribeMirrorsRefusal(vorn::MirrorsRefusal refusal, const QString& detail);
// A file's move to another server, with the reason its old one failed (`failure`: the
// failed attempt's words, for AttemptFailed): "a.pak: now from https://m/… (https://p/…:
// 服务器返回 503)"; or, for Faster, the paces that moved it (no failure).
QString DescribeServerMove(const QString& file, const TServerMove& move, const QString& failure);
// Files coming from a mirror rather than the list's own server: "2 个文件来自镜像 https://m/…".
QString DescribeFromMirror(int files, const QString& server);
// One malformed entry of the list, by its place and as written (control characters shown as
// U+FFFD, a long one shortened in its middle): "第 3 项“u2”：缺少 MD5 校验值（;md5）".
QString DescribeMalformedEntry(const MalformedListEntry& entry);
// A list page over MaxListBytes or MaxListEntries: "列表超出下载器的上限（最多 268.4 MB 或
// 1000000 项）".
QString DescribeListOverLimit();
// Before the first one: "下载列表有 2 项格式错误，已跳过：".
QString DescribeMalformedCount(int count);

// The reason and the retry of a task's last failed attempt, without the file's name:
// "服务器返回 404，8 秒后重试（第 3 次）"; "服务器返回 404，正在重试" once the retry runs.
// `retryDue` and `now` as for DescribeTaskProblem.
QString DescribeTaskTrouble(const DFile& task, int failures,
                            std::optional<std::chrono::steady_clock::time_point> retryDue,
                            std::chrono::steady_clock::time_point now);
// Several files in trouble, before the first one's name: "3 个文件出错：", or with the
// reason they share, "3 个文件出错（无法连接服务器）：".
QString DescribeFilesInTrouble(int count, const QString& sharedReason);
// After the first one's name: " 等", its own reason when the files' reasons differ
// ("（服务器返回 404）等"), then the soonest retry ("，8 秒后重试").
QString DescribeMoreInTrouble(const QString& firstReason,
                              std::optional<std::chrono::seconds> soonestRetry);
// Why a file was refused for good, without the "skipped" (the row says it): "文件名不能保存",
// "与前面的文件同名", or the last failure of a file out of retries.
QString DescribeSkipReason(const TAttemptEnd& end, const QString& saveFolder);
// Several files refused for good, before the first one's name: "6 个文件已跳过：", or with
// the reason they share, "6 个文件已跳过（文件名不能保存）："; DescribeMoreInTrouble (without
// a retry) follows the name.
QString DescribeFilesSkipped(int count, const QString& sharedReason);
// The box when a batch ended without the files refused for good: "2 个文件无法下载，重新下载
// 也无法修复，请联系发布者！", then which ("无法下载：CON、NUL.exe"), and the question whether to
// check the complete ones ("是否校验已下载的 2 个文件？").
QString DescribeEndWithoutRefused(int refused);
QString DescribeRefusedList(const QStringList& names);
QString DescribeCheckTheComplete(int complete);
// Asked before the installer opens when files are missing: "缺少文件：CON。仍要打开安装程序吗？".
QString DescribeOpenInstallerWithout(const QStringList& missing);
// The status line after such an end: "无法下载，请联系发布者：CON".
QString DescribeRefusedFiles();
// While the list is being fetched: "正在获取下载列表…".
QString DescribeListLoading();
// While the system makes the batch no worker thread: "系统无法创建新线程，正在等待并自动重试".
QString DescribeNoThread();
// The notice area before its page arrives, and when it cannot be shown, with the reason.
QString DescribeNoticeLoading();
QString DescribeNoticeMissing(const vorn::HttpOutcome& outcome);
// Up to three names, then how many in all: "a.pak、b.pak、c.pak 等 5 个文件".
QString DescribeFileList(const QStringList& names);
// What a check that failed found, a line for each kind: the files deleted to be fetched
// again, those no longer there (nothing was deleted), those that could not be read, and
// those fetched afresh that were found with the same wrong digest again (the publisher's
// file does not match its list).
QString DescribeFailedChecks(const QStringList& deleted, const QStringList& unreadable,
                             const QStringList& mismatched, const QStringList& missing = {});
// The box when every failed file failed twice in a row: fetching it again will not help.
QString DescribeListMismatch();
// The status line after such a check: "与下载列表不符，请联系发布者：data.pak".
QString DescribeMismatchedFiles();

} // namespace vorn
