#include "uChunkReuse.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace vorn {
namespace {

struct HashKey {
    std::size_t operator()(const ChunkHash& h) const {
        std::size_t v = 0;
        std::memcpy(&v, h.data(), sizeof v); // already uniform: a digest's bytes
        return v;
    }
};

enum class Source { InPlace, Local, Stashed, Fetch };

bool Overlaps(quint64 aFrom, quint64 aLength, quint64 bFrom, quint64 bLength) {
    return aFrom < bFrom + bLength && bFrom < aFrom + aLength;
}

// Whether [from, from + length) meets any of `ranges` (sorted, disjoint).
bool MeetsAny(const std::vector<ByteRange>& ranges, quint64 from, quint64 length) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), qint64(from),
                                     [](qint64 at, const ByteRange& r) { return at < r.To; });
    return it != ranges.end() && quint64(it->From) < from + length;
}

void Append(std::vector<ByteRange>& ranges, quint64 from, quint64 length) {
    if (!ranges.empty() && quint64(ranges.back().To) == from)
        ranges.back().To += qint64(length);
    else
        ranges.push_back({qint64(from), qint64(from + length)});
}

} // namespace

std::vector<LocalChunk> LocalChunksOf(const ChunkIndex& local) {
    std::vector<LocalChunk> chunks;
    chunks.reserve(local.Chunks.size());
    for (const ChunkRecord& c : local.Chunks)
        if (c.Length > 0)
            chunks.push_back({c.Offset, c.Length, c.Hash});
    return chunks;
}

void TakeMatchingGroups(ChunkIndex& wanted, const ChunkIndex& local) {
    std::unordered_map<ChunkHash, const ChunkGroup*, HashKey> groups;
    for (const ChunkGroup& g : local.Groups)
        if (g.RecordsKnown)
            groups.emplace(g.Hash, &g);
    for (ChunkGroup& g : wanted.Groups) {
        if (g.RecordsKnown)
            continue;
        const auto found = groups.find(g.Hash);
        if (found == groups.end() || found->second->ChunkCount != g.ChunkCount ||
            found->second->Length != g.Length)
            continue;
        quint64 offset = g.Offset;
        for (quint32 k = 0; k < g.ChunkCount; ++k) {
            ChunkRecord c = local.Chunks[found->second->FirstChunk + k];
            c.Offset = offset;
            offset += c.Length;
            wanted.Chunks[g.FirstChunk + k] = c;
        }
        g.RecordsKnown = true;
    }
}

ReusePlan PlanReuse(const ChunkIndex& wanted, const std::vector<LocalChunk>& local, quint64 oldSize,
                    const std::set<ChunkHash>& stashed, std::size_t scratchSlots) {
    ReusePlan plan;
    plan.OldSize = oldSize;
    plan.NewSize = wanted.FileSize;
    const std::vector<ChunkRecord>& chunks = wanted.Chunks;
    const std::size_t n = chunks.size();

    std::unordered_map<ChunkHash, std::vector<const LocalChunk*>, HashKey> byHash;
    for (const LocalChunk& c : local)
        if (c.Length > 0 && c.Offset + c.Length <= oldSize)
            byHash[c.Hash].push_back(&c);
    auto candidates = [&byHash](const ChunkRecord& c) {
        std::vector<const LocalChunk*> found;
        if (const auto it = byHash.find(c.Hash); it != byHash.end())
            for (const LocalChunk* l : it->second)
                if (l->Length == c.Length)
                    found.push_back(l);
        return found;
    };

    // First what is at its place already: the rest of the file is written over.
    std::vector<Source> source(n, Source::Fetch);
    std::vector<quint64> from(n, 0);
    std::vector<ByteRange> written;
    for (std::size_t i = 0; i < n; ++i) {
        const ChunkRecord& c = chunks[i];
        const auto found = candidates(c);
        if (std::any_of(found.begin(), found.end(),
                        [&c](const LocalChunk* l) { return l->Offset == c.Offset; }))
            source[i] = Source::InPlace;
        else
            Append(written, c.Offset, c.Length);
    }
    // Then where each other chunk comes from: a source nothing is written over needs no
    // order at all.
    for (std::size_t i = 0; i < n; ++i) {
        if (source[i] == Source::InPlace)
            continue;
        const ChunkRecord& c = chunks[i];
        if (stashed.contains(c.Hash)) {
            source[i] = Source::Stashed;
            continue;
        }
        const auto found = candidates(c);
        if (found.empty())
            continue;
        const auto untouched = std::find_if(found.begin(), found.end(), [&](const LocalChunk* l) {
            return !MeetsAny(written, l->Offset, l->Length);
        });
        source[i] = Source::Local;
        from[i] = (untouched != found.end() ? *untouched : found.front())->Offset;
    }

    // The copies by their sources, to find the ones a write lands on.
    std::vector<std::size_t> copies;
    for (std::size_t i = 0; i < n; ++i)
        if (source[i] == Source::Local)
            copies.push_back(i);
    std::sort(copies.begin(), copies.end(),
              [&from](std::size_t a, std::size_t b) { return from[a] < from[b]; });
    // before[b]: how many copies must read their source before b writes; after[a]: the
    // writes that wait for a's read.
    std::vector<int> before(n, 0);
    std::vector<std::vector<std::size_t>> after(n);
    std::vector<bool> overSelf(n, false);
    for (std::size_t b = 0; b < n; ++b) {
        if (source[b] != Source::Local && source[b] != Source::Stashed)
            continue;
        const quint64 to = chunks[b].Offset;
        const quint64 length = chunks[b].Length;
        const quint64 lowest = to >= MaxChunkLength ? to - MaxChunkLength + 1 : 0;
        auto it = std::lower_bound(copies.begin(), copies.end(), lowest,
                                   [&from](std::size_t a, quint64 at) { return from[a] < at; });
        for (; it != copies.end() && from[*it] < to + length; ++it) {
            const std::size_t a = *it;
            if (!Overlaps(from[a], chunks[a].Length, to, length))
                continue;
            if (a == b) {
                overSelf[b] = true;
            } else {
                after[a].push_back(b);
                ++before[b];
            }
        }
    }

    std::vector<bool> released(n, false); // its source is read (or no longer needed)
    std::vector<bool> done(n, false);
    std::deque<std::size_t> ready;
    auto release = [&](std::size_t a) {
        released[a] = true;
        for (const std::size_t b : after[a])
            if (--before[b] == 0 && !done[b])
                ready.push_back(b);
    };
    std::size_t held = 0; // stashed and not yet written
    auto stash = [&](std::size_t a) {
        plan.Steps.push_back(
            {ReuseStep::Kind::Stash, from[a], 0, chunks[a].Length, chunks[a].Hash});
        source[a] = Source::Stashed;
        plan.ScratchChunks = std::max(plan.ScratchChunks, ++held);
        release(a);
    };
    std::size_t pending = 0;
    for (std::size_t b = 0; b < n; ++b) {
        if (source[b] != Source::Local && source[b] != Source::Stashed)
            continue;
        ++pending;
        if (source[b] == Source::Stashed) // by an earlier update, in its scratch still
            plan.ScratchChunks = std::max(plan.ScratchChunks, ++held);
        if (before[b] == 0)
            ready.push_back(b);
    }
    std::size_t scan = 0; // where the search for a copy to set aside goes on
    while (pending > 0) {
        while (!ready.empty()) {
            const std::size_t b = ready.front();
            ready.pop_front();
            if (done[b])
                continue;
            // A copy over its own source goes through the scratch, so a kill in the
            // middle of its write leaves its bytes there.
            if (source[b] == Source::Local && overSelf[b]) {
                if (held >= scratchSlots) {
                    source[b] = Source::Fetch;
                    done[b] = true;
                    --pending;
                    release(b);
                    continue;
                }
                stash(b);
            }
            done[b] = true;
            --pending;
            if (source[b] == Source::Local) {
                plan.Steps.push_back({ReuseStep::Kind::Copy, from[b], chunks[b].Offset,
                                      chunks[b].Length, chunks[b].Hash});
                release(b);
            } else {
                plan.Steps.push_back({ReuseStep::Kind::Unstash, 0, chunks[b].Offset,
                                      chunks[b].Length, chunks[b].Hash});
                --held;
            }
        }
        if (pending == 0)
            break;
        // Every copy left waits for another: a cycle. One of its copies is set aside: into
        // the scratch while it has room, else it is fetched.
        std::optional<std::size_t> pick;
        for (std::size_t k = 0; k < n && !pick; ++k) {
            const std::size_t a = (scan + k) % n;
            if (source[a] != Source::Local || done[a] || released[a])
                continue;
            if (std::any_of(after[a].begin(), after[a].end(),
                            [&done](std::size_t b) { return !done[b]; }))
                pick = a;
        }
        if (!pick)
            break; // cannot happen: a copy left waits for a source not read yet
        scan = *pick + 1;
        if (held < scratchSlots) {
            stash(*pick);
            if (before[*pick] == 0)
                ready.push_back(*pick);
        } else {
            source[*pick] = Source::Fetch;
            done[*pick] = true;
            --pending;
            release(*pick);
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if ((source[i] == Source::Local || source[i] == Source::Stashed) && !done[i])
            source[i] = Source::Fetch; // never left by the loop above; fetched all the same

    for (std::size_t i = 0; i < n; ++i) {
        const ChunkRecord& c = chunks[i];
        switch (source[i]) {
        case Source::InPlace:
            Append(plan.InPlace, c.Offset, c.Length);
            plan.KeptBytes += c.Length;
            break;
        case Source::Local:
        case Source::Stashed:
            plan.KeptBytes += c.Length;
            plan.MovedBytes += c.Length;
            break;
        case Source::Fetch:
            plan.FetchChunks.push_back(c);
            Append(plan.ToFetch, c.Offset, c.Length);
            plan.FetchBytes += c.Length;
            break;
        }
    }
    return plan;
}

} // namespace vorn
