// The files a digest check found wrong, sorted for the player: deleted to be fetched
// again, missing (gone before the check, nothing deleted), unreadable, or fetched afresh and found
// with the same wrong digest as the check before (the publisher's file does not match its list).
//
// Threads: UI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <map>

class DFile;

class TCheckFailures {
public:
    // A check begins: the files of the last one are forgotten, their digests are not.
    void Start();
    void Passed(const DFile& file);
    void Failed(const DFile& file);
    // Another folder: other files, another history.
    void ForgetDigests() { lastWrongDigest_.clear(); }

    // Files found again with the same wrong digest.
    const QStringList& Mismatched() const { return mismatched_; }
    // What the player is told of the check: a line, and each kind of failure with its files.
    QString Headline() const;
    QString Details() const;

private:
    QStringList deleted_, unreadable_, mismatched_, missing_;
    // The wrong digest each file was last found with, by file name; a pass forgets it.
    std::map<QString, QString> lastWrongDigest_;
};
