// An answer's header lines as any server may send them (one per line of the input), then
// the checks a ranged GET makes before it keeps a byte of the body. The first byte picks
// the status and the offset asked for.
#include "uAnswerHeaders.h"

#include <cstddef>
#include <cstdint>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    AnswerHeaders answer;
    for (qsizetype at = 0; at < input.size();) {
        const qsizetype lf = input.indexOf('\n', at);
        const qsizetype next = lf < 0 ? input.size() : lf + 1;
        answer.Take(input.constData() + at, std::size_t(next - at));
        at = next;
    }

    // A range that parses is one a file can have.
    const auto range = ParseContentRange(answer.ContentRange);
    if (range) {
        const bool span = range->First >= 0 && range->First <= range->Last &&
                          (range->Total < 0 || range->Last < range->Total);
        const bool pastEnd = range->First == -1 && range->Last == -1 && range->Total >= 0;
        if (!span && !pastEnd)
            __builtin_trap();
    }
    QString why;
    const auto length = StrictContentLength(answer.Lengths, &why);
    if (length && *length < -1)
        __builtin_trap();

    const long codes[] = {200, 206, 206, 416};
    const long code = codes[pick & 3];
    // Mostly the offset the range names, so that the answer can fit; else one of its own.
    const qint64 from = range && range->First >= 0 && (pick & 4) == 0 ? range->First : pick >> 3;
    why.clear();
    const auto placed = PlaceBody(answer, code, from, &why);
    if (!placed) {
        if (why.isEmpty()) // a refusal always says why
            __builtin_trap();
        return 0;
    }
    if (code == 206) {
        // The body goes where it was asked for, inside the file, as long as the range says.
        if (!placed->Ranged || placed->Offset != from || !range ||
            placed->FileSize != range->Total ||
            (placed->Length >= 0 && placed->Length != range->Last - range->First + 1) ||
            (placed->FileSize >= 0 && placed->Offset >= placed->FileSize))
            __builtin_trap();
    } else if (code == 200) {
        if (placed->Ranged || placed->Offset != 0 || placed->FileSize != placed->Length)
            __builtin_trap();
    } else {
        __builtin_trap(); // no other status places a body
    }
    return 0;
}
