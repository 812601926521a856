#include "uCheckFailures.h"

#include "uDFile.h"
#include "uPlayerWords.h"
#include "uWindowLog.h"

#include <QFileInfo>

#include <optional>

void TCheckFailures::Start() {
    deleted_.clear();
    unreadable_.clear();
    missing_.clear();
    mismatched_.clear();
}

void TCheckFailures::Passed(const DFile& file) {
    lastWrongDigest_.erase(file.FileName);
}

void TCheckFailures::Failed(const DFile& file) {
    const QString name = QFileInfo(file.FileName).fileName();
    // Gone before its check (deleted by hand, say): the check deleted nothing.
    if (file.CheckFoundNoFile) {
        missing_.append(name);
        qCWarning(lcWindow).noquote() << "check:" << name << "is missing";
        return;
    }
    // A file that failed is deleted; one still there could not be read at all.
    if (QFileInfo::exists(file.FileName)) {
        unreadable_.append(name);
        qCWarning(lcWindow).noquote() << "check:" << name << "could not be read";
        return;
    }
    // Fetched afresh and found with the very digest it had last time: the publisher serves
    // that file as it is, and fetching it once more would fail once more. A digest not
    // taken during the transfer (a file from an earlier run) cannot be compared.
    const std::optional<QString> found = file.KeptDigestHex();
    const auto last = lastWrongDigest_.find(file.FileName);
    const bool again = found && last != lastWrongDigest_.end() && last->second == *found;
    qCWarning(lcWindow).noquote() << "check:" << name << "does not match its digest, found"
                                  << found.value_or(QStringLiteral("(not kept)"))
                                  << (again ? "again" : "");
    if (found)
        lastWrongDigest_[file.FileName] = *found;
    else
        lastWrongDigest_.erase(file.FileName);
    if (again)
        mismatched_.append(name);
    else
        deleted_.append(name);
}

QString TCheckFailures::Headline() const {
    const bool onlyMismatches = deleted_.isEmpty() && unreadable_.isEmpty() && missing_.isEmpty();
    return onlyMismatches && !mismatched_.isEmpty()
               ? vorn::DescribeListMismatch()
               : QStringLiteral("有些文件MD5校验失败，需重新下载！");
}

QString TCheckFailures::Details() const {
    return vorn::DescribeFailedChecks(deleted_, unreadable_, mismatched_, missing_);
}
