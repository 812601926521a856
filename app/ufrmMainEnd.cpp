// The window's end of a batch: the files refused for good, the installer, the checks.
#include "ufrmMain.h"

#include "uDFile.h"
#include "uDownloadBatch.h"
#include "uDownloadList.h"
#include "uPlayerWords.h"

// ---------------------------------------------------------------------------------------
// An end without the files refused for good.

void TfrmMain::EndedWithoutRefused() {
    // Rebuilt from the batch at each such end, because OpenInstaller later reads this list to
    // decide whether to ask before opening.
    refused_.clear();
    for (const DFile* task : Batch->GivenUp())
        refused_.append(vorn::ShownFileName(task->Url()));
    SumSizes();
    ShowSizeProgress();
    SetDownloading(false); // the button offers a start again once the box is answered
    imgOP->setEnabled(false);
    RefreshStatus();
    const QString headline = vorn::DescribeEndWithoutRefused(int(refused_.size()));
    const QString which = vorn::DescribeRefusedList(refused_);
    Notify(headline);
    const int complete = Batch->Progress().FilesDone;
    // Counts complete files, not refused ones: with 3 files refused and 0 complete there is no
    // question to ask, only the notice.
    if (complete == 0) {
        boxes_.Inform(headline, QStringLiteral("无法下载"), which);
        FinishAll(); // nothing to check, nothing to open
        return;
    }
    boxes_.Ask(
        headline, QStringLiteral("无法下载"),
        [this](bool ok) {
            // A yes goes on to the digest check of the complete files; a no ends the batch without
            // one.
            if (ok)
                CalcMD5Value();
            else
                FinishAll();
        },
        which + QLatin1Char('\n') + vorn::DescribeCheckTheComplete(complete));
}

void TfrmMain::OpenInstaller(const QString& file) {
    if (refused_.isEmpty()) {
        opener_.Open(file);
        return;
    }
    boxes_.Ask(vorn::DescribeOpenInstallerWithout(refused_), QStringLiteral("缺少文件"),
               [this, file](bool ok) {
                   if (ok)
                       opener_.Open(file);
               });
}

// ---------------------------------------------------------------------------------------
// Batch verification.

void TfrmMain::CalcMD5Value() {
    fullCheck_ = true;
    // Must come before CheckDigests, whose results MD5Checked adds to checks_ one file at a time.
    checks_.Start();
    ShowProgressBar(true);
    DrawProgress(Batch->Progress().FilesDone, 0, 0); // the complete files are checked
    Batch->CheckDigests();
}

void TfrmMain::MD5Checked(DFile* curFile, int checked, int total) {
    // Recorded at once, outside the delayed redraw: RedrawSoon keeps only the latest request, so a
    // result noted inside it could be lost.
    if (curFile->CheckMD5Result)
        checks_.Passed(*curFile);
    else
        checks_.Failed(*curFile);
    RedrawSoon([this, checked, total] {
        // The cast avoids integer division: 3 of 4 gives 0.75, not 0. A total of 0 counts as
        // whole.
        DrawProgress(total, checked, total > 0 ? double(checked) / total : 1.0);
        RefreshStatus();
    });
}

void TfrmMain::ChecksDone(int failed) {
    // A redraw still waiting would otherwise draw check progress after the check has ended.
    DropPendingRedraw();
    fullCheck_ = false;
    ShowProgressBar(false);
    // Set before SwapImage, which picks the picture by Tag.
    imgOP->Tag = 11;
    lblSelectSavePath->setEnabled(true);
    SwapImage(imgOP);
    if (failed > 0) {
        ReportFailedChecks();
        imgOP->setEnabled(true);
    } else {
        boxes_.Inform(QStringLiteral("MD5校验成功！"), QStringLiteral("完成"));
    }
    RefreshStatus();
}

void TfrmMain::ReportFailedChecks() {
    // Stored before RefreshStatus, so the status line can name these files.
    mismatched_ = checks_.Mismatched();
    Notify(checks_.Headline());
    boxes_.Inform(checks_.Headline(), QStringLiteral("校验失败"), checks_.Details());
    RefreshStatus();
}
