// A chunk index and an index manifest as any server may send them: a whole index that is
// taken writes back to the same bytes, its head alone is taken too, and its groups'
// records go in one by one to the same index.
#include "uChunkIndex.h"
#include "uIndexManifest.h"

#include <cstddef>
#include <cstdint>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    const IndexResult whole = ParseChunkIndex(input);
    if (whole.Ok() != whole.Index.has_value() || (!whole.Ok() && whole.Detail.isEmpty()))
        __builtin_trap();
    IndexResult head = ParseIndexHead(input);
    if (whole.Ok()) {
        if (WriteChunkIndex(*whole.Index) != input || !head.Ok())
            __builtin_trap();
        ChunkIndex& partial = *head.Index;
        for (std::size_t g = 0; g < partial.Groups.size(); ++g)
            if (AddGroupRecords(partial, g,
                                input.mid(partial.RecordsOffset(g), partial.RecordsSize(g))) !=
                IndexError::None)
                __builtin_trap();
        if (WriteChunkIndex(partial) != input)
            __builtin_trap();
    } else if (head.Ok() && head.Index->FileBytes() == input.size() &&
               whole.Error != IndexError::GroupMismatch &&
               whole.Error != IndexError::Inconsistent) {
        // A head that holds and the right size fails only in its records.
        __builtin_trap();
    }

    QString why;
    const auto manifest = ParseIndexManifest(input, &why);
    if (manifest.has_value() == !why.isEmpty())
        __builtin_trap();
    if (manifest) {
        const auto again = ParseIndexManifest(WriteIndexManifest(*manifest));
        if (!again || again->size() != manifest->size())
            __builtin_trap();
    }
    return 0;
}
