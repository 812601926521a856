// The file address of a list entry as any publisher may write it: the name it saves as,
// and the input itself as a name, judged by the name rules.
#include "uFileNames.h"

#include <cstddef>
#include <cstdint>

using namespace vorn;

namespace {

// What no accepted name may hold, whatever the system: it would leave the save folder,
// name a stream or a device's path, or hide its real end.
void CheckAccepted(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1Char(':')) || name.endsWith(QLatin1Char('.')) ||
        name.endsWith(QLatin1Char(' ')))
        __builtin_trap();
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            __builtin_trap();
    // A name survives the round trip through a list's address.
    const auto back = DecodeUrlSegment(EncodeUrlSegment(name));
    if (!back || *back != name)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    NameFault fault = NameFault::None;
    const auto saved = SavedFileName(text, &fault);
    if (saved.has_value() != (fault != NameFault::NotUtf8))
        __builtin_trap();
    if (fault == NameFault::None) {
        CheckAccepted(*saved);
        if (ShownFileName(text) != *saved)
            __builtin_trap();
    }
    // The segment never reaches past the path into the query or the fragment.
    const QString segment = LastUrlSegment(text);
    if (segment.contains(QLatin1Char('/')) || segment.contains(QLatin1Char('?')) ||
        segment.contains(QLatin1Char('#')))
        __builtin_trap();

    for (const NameRules rules : {NameRules::ThisSystem, NameRules::Portable})
        if (CheckFileName(text, rules) == NameFault::None)
            CheckAccepted(text);
    // Every text, encoded as a segment, decodes to itself.
    const auto back = DecodeUrlSegment(EncodeUrlSegment(text));
    if (!back || *back != text)
        __builtin_trap();
    return 0;
}
