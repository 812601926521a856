// The plan of an update in place, as a value: from a new version's chunk index and the
// chunks a local copy holds (found by chunking it, or by hashing it where chunks are
// expected), which bytes of the new version are already at their place, which are copied
// from another offset of the same file (moved content), and which come over the network.
// No sockets, no files: the update reads the disk and the server, then carries it out.
//
// The copies are ordered so that none overwrites a source another copy still needs. Where
// copies need each other's sources (a swap, a shift by less than a chunk), one of them is
// first stashed: its bytes are kept aside, in a scratch of bounded size, and written from
// there once its place is free. A copy that the scratch has no room for is fetched instead.
//
// Threads: pure functions and plain values, any thread.
#pragma once

#include "uChunkIndex.h"
#include "uPieceMap.h"

#include <set>
#include <vector>

namespace vorn {

// Bytes of the local file whose hash is known: a chunk at an offset.
struct LocalChunk {
    quint64 Offset = 0;
    quint32 Length = 0;
    ChunkHash Hash{};
    friend bool operator==(const LocalChunk&, const LocalChunk&) = default;
};

// One step of the rearrangement, in the order the plan gives.
struct ReuseStep {
    enum class Kind {
        Stash,   // read Length bytes at From into the scratch (kept by their hash)
        Copy,    // read Length bytes at From, write them at To
        Unstash, // write the stashed bytes of this hash at To
    };
    Kind What = Kind::Copy;
    quint64 From = 0;
    quint64 To = 0;
    quint32 Length = 0;
    ChunkHash Hash{};
    friend bool operator==(const ReuseStep&, const ReuseStep&) = default;
};

// A stashed chunk's place in the scratch: its length, its hash and its bytes.
inline constexpr quint64 ScratchSlotSize = 64 + MaxChunkLength;
inline constexpr std::size_t DefaultScratchSlots = 64; // 16 MiB of chunks at most

struct ReusePlan {
    quint64 OldSize = 0;
    quint64 NewSize = 0;
    // Bytes of the new version at their place already, merged.
    std::vector<ByteRange> InPlace;
    // The rearrangement: the file is first grown to NewSize (when it grows), the steps run
    // in order, then it is cut to NewSize (when it shrinks), then ToFetch is fetched.
    std::vector<ReuseStep> Steps;
    // The new version's chunks that come over the network, in file order, and the same
    // merged into ranges to ask for.
    std::vector<ChunkRecord> FetchChunks;
    std::vector<ByteRange> ToFetch;
    quint64 KeptBytes = 0;  // in place, copied or unstashed: not fetched
    quint64 MovedBytes = 0; // of them, written from elsewhere
    quint64 FetchBytes = 0; // over the network
    // The most chunks the scratch holds at once (each in a slot of ScratchSlotSize).
    std::size_t ScratchChunks = 0;
    // What the disk must have room for before the first byte is written: what the file
    // grows by and the scratch.
    quint64 RoomNeeded() const {
        return (NewSize > OldSize ? NewSize - OldSize : 0) + ScratchChunks * ScratchSlotSize;
    }
};

// The plan for turning a local file of `oldSize` bytes that holds `local` into `wanted`
// (every group's records known). `stashed`: hashes whose bytes the scratch holds already
// (from an update that was interrupted); the scratch holds at most `scratchSlots` chunks at
// once, those included.
ReusePlan PlanReuse(const ChunkIndex& wanted, const std::vector<LocalChunk>& local, quint64 oldSize,
                    const std::set<ChunkHash>& stashed = {},
                    std::size_t scratchSlots = DefaultScratchSlots);

// The chunks of a local index as local chunks.
std::vector<LocalChunk> LocalChunksOf(const ChunkIndex& local);

// Takes into `wanted` the records of each group whose records it lacks and a group of
// `local` has the hash of: the same hash, the same records. What is left unknown is what
// GroupsToFetch names.
void TakeMatchingGroups(ChunkIndex& wanted, const ChunkIndex& local);

} // namespace vorn
