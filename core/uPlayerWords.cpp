/*
 * Builds the Chinese phrases for sizes, times, progress and failures from plain values. The
 * functions keep no state and nest from the general to the particular: a task's text wraps the
 * reason its last attempt ended, and that reason, when the request itself failed, comes from the
 * HTTP description. A batch whose list could not be fetched uses the same HTTP description. Among
 * the failure descriptions an empty string means there is nothing to tell, and
 * DescribeBatchProblem relies on this when it adds the signature's reason.
 */
#include "uPlayerWords.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace vorn {

// The traditional format divides by 1024 but writes the SI names, with one decimal here: 1536
// bytes come out as 1.5 kB.
QString FormatBytes(qint64 bytes, const QLocale& locale) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString FormatDuration(std::chrono::seconds span) {
    // A negative span counts as zero, so the text never shows a minus sign.
    const qint64 s = std::max<qint64>(0, span.count());
    // From an hour up the seconds are dropped, not rounded: 3725 s gives 3725 / 3600 = 1 and 3725
    // % 3600 / 60 = 125 / 60 = 2, so "1 小时 2 分".
    if (s >= 3600)
        return QStringLiteral("%1 小时 %2 分").arg(s / 3600).arg(s % 3600 / 60);
    if (s >= 60)
        return QStringLiteral("%1 分 %2 秒").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 秒").arg(s);
}

QString DescribeProgress(const TBatchProgress& progress) {
    QStringList parts{QStringLiteral("%1/%2 个文件").arg(progress.FilesDone).arg(progress.Files)};
    // A rate of zero or less counts as unknown and adds no part, so no separator is left dangling
    // either.
    if (progress.BytesPerSecond > 0)
        parts.append(FormatBytes(qint64(progress.BytesPerSecond)) + QStringLiteral("/s"));
    if (progress.Remaining)
        parts.append(QStringLiteral("剩余 ") + FormatDuration(*progress.Remaining));
    return parts.join(QStringLiteral(" · "));
}

// The progress text is taken as it is: speed and remaining time still appear after the prefix
// unless the caller passes a progress without them.
QString DescribePaused(const TBatchProgress& progress) {
    return QStringLiteral("已暂停 · ") + DescribeProgress(progress);
}

QString DescribeChecking(int checked, int total) {
    return QStringLiteral("正在校验 %1/%2 个文件").arg(checked).arg(total);
}

QString DescribeInstallerCheck() {
    return QStringLiteral("正在校验安装程序");
}

QString DescribeAllDownloaded(int files) {
    return QStringLiteral("全部 %1 个文件已下载").arg(files);
}

// `deleted` chooses between two different failures: false says the file could not be read, not
// that a mismatching file was kept.
QString DescribeDigestFailure(const QString& fileName, bool deleted) {
    return fileName + (deleted ? QStringLiteral("：MD5 校验失败，已删除")
                               : QStringLiteral("：MD5 校验失败，无法读取文件"));
}

QString DescribeFailure(const TAttemptEnd& end, const QString& saveFolder) {
    // Local errors answer at once; only Http, or a value not listed, leaves the switch for the
    // request's own reason. `saveFolder` matters for FolderNotWritable alone, and `end.Detail` is
    // used just where opening or writing failed.
    switch (end.Error) {
    case TTaskError::None:
        return QString();
    case TTaskError::NameRefused:
        return QStringLiteral("文件名不能保存（不安全或与程序文件同名），已跳过");
    case TTaskError::NameTaken:
        return QStringLiteral("与列表中前面的文件同名，已跳过");
    case TTaskError::NotRegularFile:
        return QStringLiteral("保存位置已有同名的链接或文件夹，未覆盖");
    case TTaskError::FileBusy:
        return QStringLiteral("文件正被其他程序使用");
    case TTaskError::FolderNotWritable:
        return QStringLiteral("无法写入保存目录：") + saveFolder;
    case TTaskError::CannotOpen:
        return QStringLiteral("无法打开文件：") + end.Detail;
    case TTaskError::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case TTaskError::WriteFailed:
        return QStringLiteral("写入文件失败：") + end.Detail;
    case TTaskError::FileMoved:
        return QStringLiteral("下载中的文件被移走或删除");
    case TTaskError::Http:
        break;
    }
    return DescribeHttpFailure(end.Http);
}

// The library's own text (end.Http.Message) stays out: it is English and technical; the
// front ends log it.
QString DescribeHttpFailure(const HttpOutcome& outcome) {
    // The cause is asked first because it is more exact than the status: a ConnectFailed whose
    // cause is NameNotFound is told as an unresolved address, not as a refused connection. With
    // None, or a cause not listed here, the status decides.
    switch (outcome.Cause) {
    case HttpCause::Refused:
        return QStringLiteral("无法连接服务器");
    case HttpCause::NameNotFound:
        return QStringLiteral("找不到服务器（地址无法解析）");
    case HttpCause::Proxy:
        return QStringLiteral("无法连接代理服务器");
    case HttpCause::Tls:
        return QStringLiteral("安全连接失败（证书或加密出错）");
    case HttpCause::Reset:
        return QStringLiteral("连接被中断");
    case HttpCause::ShortBody:
        return QStringLiteral("连接中断，文件没有传完");
    case HttpCause::None:
        break;
    }
    switch (outcome.Status) {
    case HttpStatus::Ok:
    // A stopped request is no failure to explain, so it gives the same empty text as a success.
    case HttpStatus::Stopped:
        return QString();
    case HttpStatus::HttpError:
        return QStringLiteral("服务器返回 %1").arg(outcome.ResponseCode);
    case HttpStatus::ConnectFailed:
        return QStringLiteral("无法连接服务器");
    case HttpStatus::TimedOut:
        return QStringLiteral("服务器长时间没有响应");
    case HttpStatus::TooManyRedirects:
        return QStringLiteral("服务器重定向过多");
    case HttpStatus::TooLarge:
        return QStringLiteral("服务器发来的内容过大");
    case HttpStatus::BadAnswer:
        return QStringLiteral("服务器的应答有误");
    case HttpStatus::WriteFailed:
        return QStringLiteral("写入文件失败");
    // Shares the general phrase below with any status not listed.
    case HttpStatus::Failed:
        break;
    }
    return QStringLiteral("网络错误");
}

QString DescribeTaskProblem(const DFile& task, int failures,
                            std::chrono::steady_clock::time_point now) {
    // Taken once, so the reason and the retry time in the text belong to the same attempt.
    const TAttemptEnd end = task.LastAttempt();
    // `task.FileName` is a path: its last part opens the text, and its folder serves as the save
    // folder in the reason.
    QString text = QFileInfo(task.FileName).fileName() + QStringLiteral("：") +
                   DescribeFailure(end, QFileInfo(task.FileName).absolutePath());
    if (end.RetryArmed) {
        // Rounded up, so 7.2 s left reads as 8 and zero appears only once the retry time has come.
        // A time already past is negative and is held at 0 below.
        const auto left = std::chrono::ceil<std::chrono::seconds>(end.RetryAt - now);
        text += QStringLiteral("，%1 秒后重试").arg(std::max<qint64>(0, left.count()));
        // The count is added from the second failure on, and only while a retry is armed.
        if (failures > 1)
            text += QStringLiteral("（第 %1 次）").arg(failures);
    }
    return text;
}

QString DescribeSignature(SignatureVerdict verdict) {
    switch (verdict) {
    // Not checked and valid both give an empty text, so this result cannot tell one from the
    // other.
    case SignatureVerdict::NotChecked:
    case SignatureVerdict::Valid:
        return QString();
    case SignatureVerdict::Missing:
        return QStringLiteral("列表没有签名");
    case SignatureVerdict::Malformed:
        return QStringLiteral("列表的签名文件已损坏");
    case SignatureVerdict::UnknownKey:
        return QStringLiteral("列表不是用发行商的密钥签名的");
    case SignatureVerdict::Wrong:
        return QStringLiteral("列表与签名不符（可能被篡改）");
    case SignatureVerdict::Expired:
        return QStringLiteral("列表的签名已过期");
    }
    return QString();
}

QString DescribeBatchProblem(TBatchProblem problem, const HttpOutcome& listOutcome,
                             qint64 bytesShort, const QString& saveFolder,
                             SignatureVerdict signature) {
    switch (problem) {
    case TBatchProblem::None:
        return QString();
    case TBatchProblem::NoList:
        return QStringLiteral("无法获取下载列表：") + DescribeHttpFailure(listOutcome);
    case TBatchProblem::FolderNotWritable:
        return QStringLiteral("无法写入保存目录：") + saveFolder;
    case TBatchProblem::DiskFull:
        return QStringLiteral("磁盘空间不足，还需 ") + FormatBytes(bytesShort);
    // Without a reason the sentence ends with no colon, as with the default NotChecked; with
    // Expired it goes on "：列表的签名已过期".
    case TBatchProblem::ListSignature: {
        const QString why = DescribeSignature(signature);
        return QStringLiteral("下载列表未通过验证") +
               (why.isEmpty() ? QString() : QStringLiteral("：") + why);
    }
    }
    return QString();
}

// Like DescribeTaskProblem but without the file name in front, and with different words once the
// countdown has run out.
QString DescribeTaskTrouble(const DFile& task, int failures,
                            std::chrono::steady_clock::time_point now) {
    const TAttemptEnd end = task.LastAttempt();
    QString text = DescribeFailure(end, QFileInfo(task.FileName).absolutePath());
    if (end.RetryArmed) {
        // A countdown that reached zero would stand still for as long as the retry runs.
        const auto left = std::chrono::ceil<std::chrono::seconds>(end.RetryAt - now);
        // With 0.4 s left the rounding up still gives 1; at the retry time or after it the text
        // changes to "正在重试".
        text += left.count() > 0 ? QStringLiteral("，%1 秒后重试").arg(left.count())
                                 : QStringLiteral("，正在重试");
        if (failures > 1)
            text += QStringLiteral("（第 %1 次）").arg(failures);
    }
    return text;
}

QString DescribeFilesInTrouble(int count, const QString& sharedReason) {
    // The count is filled in before the reason, so a percent sign and digit inside the reason are
    // not taken for a placeholder.
    return sharedReason.isEmpty()
               ? QStringLiteral("%1 个文件出错：").arg(count)
               : QStringLiteral("%1 个文件出错（%2）：").arg(count).arg(sharedReason);
}

// Made to follow a file name: it starts with the bracketed reason, or with a space when there is
// none. No `soonestRetry` means no word about retrying, while zero or less means a retry is under
// way.
QString DescribeMoreInTrouble(const QString& firstReason,
                              std::optional<std::chrono::seconds> soonestRetry) {
    QString text =
        firstReason.isEmpty() ? QStringLiteral(" 等") : QStringLiteral("（%1）等").arg(firstReason);
    if (soonestRetry)
        text += soonestRetry->count() > 0
                    ? QStringLiteral("，%1 秒后重试").arg(soonestRetry->count())
                    : QStringLiteral("，正在重试");
    return text;
}

QString DescribeListLoading() {
    return QStringLiteral("正在获取下载列表…");
}

QString DescribeNoticeLoading() {
    return QStringLiteral("正在加载公告…");
}

QString DescribeNoticeMissing(const HttpOutcome& outcome) {
    // A successful outcome here can only mean that the notice came back empty, so the caller must
    // not ask after a success that brought text.
    const QString why =
        outcome.Ok() ? QStringLiteral("服务器返回的公告是空的") : DescribeHttpFailure(outcome);
    return QStringLiteral("公告无法显示：") + why;
}

QString DescribeFileList(const QStringList& names) {
    // Up to three names are written out. Beyond that the number is the total, not the remainder:
    // five names show three, then "等 5 个文件".
    if (names.size() <= 3)
        return names.join(QStringLiteral("、"));
    return names.mid(0, 3).join(QStringLiteral("、")) +
           QStringLiteral(" 等 %1 个文件").arg(names.size());
}

QString DescribeFailedChecks(const QStringList& deleted, const QStringList& unreadable,
                             const QStringList& mismatched) {
    // One line for each group that has files, in this fixed order; with all three empty the result
    // is an empty string.
    QStringList lines;
    if (!deleted.isEmpty())
        lines.append(QStringLiteral("校验失败，已删除，需重新下载：") + DescribeFileList(deleted));
    if (!unreadable.isEmpty())
        lines.append(QStringLiteral("无法读取，未能校验：") + DescribeFileList(unreadable));
    if (!mismatched.isEmpty())
        lines.append(QStringLiteral("连续两次校验失败，服务器上的文件与下载列表不符：") +
                     DescribeFileList(mismatched));
    return lines.join(QLatin1Char('\n'));
}

QString DescribeListMismatch() {
    return QStringLiteral("服务器上的文件与下载列表不符，重新下载也无法修复，请联系发布者！");
}

QString DescribeMismatchedFiles() {
    return QStringLiteral("与下载列表不符，请联系发布者：");
}

} // namespace vorn
