// The player's words: sizes, durations, progress, the reason of every failure and the
// problems that stop a batch, shared by the window and the command line so both say the
// same thing the same way.
//
// Threads: every function may be called from any thread.
#pragma once

#include "uBatchTypes.h"
#include "uDFile.h"
#include "uListSignature.h"

#include <QLocale>
#include <QString>

#include <chrono>

namespace vorn {

// "1.2 GB", "1.5 kB", "512 bytes", in the conventions of `locale`.
QString FormatBytes(qint64 bytes, const QLocale& locale = QLocale());
// "2 分 10 秒", "45 秒", "1 小时 3 分".
QString FormatDuration(std::chrono::seconds span);
// "3/12 个文件 · 12.4 MB/s · 剩余 2 分 10 秒" (parts left out when unknown).
QString DescribeProgress(const TBatchProgress& progress);
// "已暂停 · 3/12 个文件".
QString DescribePaused(const TBatchProgress& progress);
// "正在校验 5/12 个文件".
QString DescribeChecking(int checked, int total);
// The installer alone is checked (the player skipped the check of the others).
QString DescribeInstallerCheck();
// "全部 12 个文件已下载": every file is complete, the check is not yet chosen.
QString DescribeAllDownloaded(int files);
// "data2.pak：MD5 校验失败，已删除", or that the file could not be read.
QString DescribeDigestFailure(const QString& fileName, bool deleted);
// Why an attempt failed: "服务器返回 404", "磁盘空间不足" ...
QString DescribeFailure(const TAttemptEnd& end, const QString& saveFolder);
// Why a request failed, in a phrase per kind of failure: "无法连接服务器", "连接被中断" ...
QString DescribeHttpFailure(const vorn::HttpOutcome& outcome);
// "data2.pak：服务器返回 404，8 秒后重试（第 3 次）" for a task whose last attempt failed;
// `now` on the clock the task's retry time was set by.
QString DescribeTaskProblem(const DFile& task, int failures,
                            std::chrono::steady_clock::time_point now);
// The batch-wide problems, with their reasons; `signature` says why a list was refused
// (ListSignature).
QString DescribeBatchProblem(TBatchProblem problem, const vorn::HttpOutcome& listOutcome,
                             qint64 bytesShort, const QString& saveFolder,
                             vorn::SignatureVerdict signature = vorn::SignatureVerdict::NotChecked);
// Why a list's signature does not hold: "签名已过期" ...
QString DescribeSignature(vorn::SignatureVerdict verdict);

} // namespace vorn
