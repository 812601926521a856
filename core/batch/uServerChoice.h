// The servers a batch's files may come from: the list's own base address (server 0) and
// the mirrors the publisher named, each with a score of how it has served this batch, so
// a failing server is tried less.
//
// Threads: not shared; the batch uses it on its owner's thread only.
#pragma once

#include "uMirrors.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <vector>

namespace vorn {

class ServerChoice {
public:
    // The servers of `set`: its base first, then its mirrors; with none, one server (the
    // URLs as listed) and nothing to choose.
    void Reset(const MirrorSet& set);
    // How many servers a file below the base may come from (1 without mirrors).
    int Count() const { return int(bases_.size()) + (bases_.empty() ? 1 : 0); }
    // The base address of `server`; empty for server 0 without mirrors.
    QString Base(int server) const;
    // Whether `url` may come from any server: it starts with the base.
    bool Movable(const QString& url) const;
    // `url` on `server`: as listed on server 0, or for a URL that is not movable.
    QString UrlOn(const QString& url, int server) const;
    // The server for a file's next attempt: of those not in `tried`, the one that failed
    // least lately, the earlier in the publisher's order among equals. Empty when every
    // server is in `tried`.
    std::optional<int> Pick(const std::set<int>& tried) const;
    // A server failed an attempt (`weight` more for a worse failure, a digest that does not
    // match), or served a file whole.
    void Failed(int server, int weight = 1);
    void Served(int server);
    int Score(int server) const;
    // A file moved to `server` for its pace: the files that start later start there.
    void FoundFaster(int server) { faster_ = server; }
    // The server for a file's first request: the one files last moved to for their pace,
    // while it has failed no more than the best by Pick; else the best by Pick.
    int First() const;
    // The server files last moved to for their pace, if any.
    std::optional<int> Faster() const { return faster_; }

private:
    QStringList bases_;       // empty: no mirrors
    std::vector<int> scores_; // per server: failures less successes, never below 0
    std::optional<int> faster_;
};

} // namespace vorn
