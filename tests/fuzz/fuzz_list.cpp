// The list page as any server may send it, parsed as the downloader parses it.
#include "uDownloadList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

bool Same(const ParsedDownloadList& a, const ParsedDownloadList& b) {
    return std::equal(a.Entries.begin(), a.Entries.end(), b.Entries.begin(), b.Entries.end(),
                      [](const DownloadListEntry& x, const DownloadListEntry& y) {
                          return x.Url == y.Url && x.MD5 == y.MD5 && x.Position == y.Position;
                      }) &&
           std::equal(a.Malformed.begin(), a.Malformed.end(), b.Malformed.begin(),
                      b.Malformed.end(),
                      [](const MalformedListEntry& x, const MalformedListEntry& y) {
                          return x.Position == y.Position && x.Text == y.Text && x.Why == y.Why;
                      });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ParsedDownloadList list = ParseDownloadList(text);

    // Every entry, well formed or not, holds one place: 1, 2, ... in page order.
    const std::size_t count = list.Entries.size() + list.Malformed.size();
    std::vector<bool> seen(count + 1, false);
    auto place = [&](int position) {
        if (position < 1 || std::size_t(position) > count || seen[std::size_t(position)])
            __builtin_trap();
        seen[std::size_t(position)] = true;
    };
    int previous = 0;
    for (const DownloadListEntry& e : list.Entries) {
        // A task is made of each: it needs an address and a digest, and a NUL ends the page.
        if (e.Url.isEmpty() || e.MD5.isEmpty() || e.Url.contains(QChar(0)) ||
            e.MD5.contains(QChar(0)) || e.Position <= previous)
            __builtin_trap();
        previous = e.Position;
        place(e.Position);
    }
    previous = 0;
    for (const MalformedListEntry& m : list.Malformed) {
        if (m.Position <= previous || (m.Why == MalformedEntry::Empty) != m.Text.isEmpty())
            __builtin_trap();
        previous = m.Position;
        place(m.Position);
    }

    // Streamed in pieces cut anywhere (the first byte says where), the page reads the same.
    if (size > 0) {
        const qsizetype piece = 1 + data[0] % 13;
        DownloadListParser parser;
        for (qsizetype at = 0; at < text.size(); at += piece)
            parser.Feed(QStringView(text).mid(at, piece));
        if (!Same(list, parser.Finish()))
            __builtin_trap();
    }
    // Every address taken is absolute http or https, without white space or controls.
    for (const DownloadListEntry& e : list.Entries)
        if (!e.Url.startsWith(QLatin1String("http"), Qt::CaseInsensitive) ||
            std::any_of(e.Url.begin(), e.Url.end(),
                        [](QChar c) { return c.unicode() <= 32 || c.unicode() == 127; }))
            __builtin_trap();

    // A NUL ends the page: nothing after it counts.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0 && !Same(list, ParseDownloadList(text.left(nul))))
        __builtin_trap();
    return 0;
}
