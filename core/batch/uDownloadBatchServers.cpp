// The batch's mirrors: which server each file comes from, and the move to another when
// one fails it. Every move is said (ServerChanged): a silent fail-over would hide a
// publisher's broken server from the player and from the publisher.
#include "uDownloadBatch.h"

void TDownloadBatch::ResetServers(const vorn::MirrorSet& set) {
    mirrors_ = set;
    servers_.Reset(set);
    serverOf_.clear();
    failedServers_.clear();
    movedOn_.clear();
}

QString TDownloadBatch::ServerOf(const DFile* task) const {
    AssertOwnerThread();
    const auto it = serverOf_.find(task);
    return it == serverOf_.end() || it->second == 0 ? QString() : servers_.Base(it->second);
}

void TDownloadBatch::AimAtServer(DFile* task) {
    if (servers_.Count() < 2 || !servers_.Movable(task->Url()))
        return;
    auto it = serverOf_.find(task);
    if (it == serverOf_.end()) {
        // A file's first request goes where files have failed least lately.
        const int server = servers_.Pick({}).value_or(0);
        it = serverOf_.emplace(task, server).first;
        if (server != 0)
            SayMove(task, TServerMove{servers_.Base(0), servers_.Base(server),
                                      TServerMoveWhy::TriedLess});
    }
    task->SetSourceUrl(it->second == 0 ? QString() : servers_.UrlOn(task->Url(), it->second));
}

TDownloadBatch::ServerTurn TDownloadBatch::FailOver(DFile* task, TServerMoveWhy why) {
    ServerTurn turn;
    if (servers_.Count() < 2 || !servers_.Movable(task->Url()))
        return turn;
    const int from = serverOf_.count(task) ? serverOf_.at(task) : 0;
    // A file that does not match weighs more than a server that could not be reached.
    servers_.Failed(from, why == TServerMoveWhy::DigestMismatch ? 2 : 1);
    std::set<int>& failed = failedServers_[task];
    failed.insert(from);
    std::optional<int> next = servers_.Pick(failed);
    turn.Untried = next.has_value();
    if (!next) {
        // Every server has failed it: the round starts again from the best of them.
        failed.clear();
        next = servers_.Pick({});
    }
    if (next && *next != from) {
        serverOf_[task] = *next;
        turn.Move = TServerMove{servers_.Base(from), servers_.Base(*next), why};
    }
    return turn;
}

void TDownloadBatch::ServedBy(const DFile* task) {
    const auto it = serverOf_.find(task);
    if (it != serverOf_.end())
        servers_.Served(it->second);
    failedServers_.erase(task);
}

void TDownloadBatch::SayMove(DFile* task, const std::optional<TServerMove>& move) {
    if (move && events_.ServerChanged)
        events_.ServerChanged(task, *move);
}
