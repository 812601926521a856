// The notice page (and the list page's text) as any server may send it: its first line
// stands for the Content-Type header, the rest for the page.
#include "uHttpClient.h"
#include "uNoticeText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArray contentType = lineEnd < 0 ? QByteArray() : input.left(lineEnd);
    const QByteArray page = lineEnd < 0 ? input : input.mid(lineEnd + 1);

    // The charset found is always one this program decodes, under its canonical name.
    const NoticeCharset charset = FindNoticeCharset(page, contentType);
    if (charset.Name.isEmpty() || KnownCharset(charset.Name) != charset.Name)
        __builtin_trap();
    if (page.startsWith("\xEF\xBB\xBF") &&
        (charset.Source != NoticeCharsetSource::ByteOrderMark || charset.Name != "UTF-8"))
        __builtin_trap();
    // A label names one charset: its canonical name names the same one.
    const QByteArray known = KnownCharset(contentType);
    if (!known.isEmpty() && KnownCharset(known) != known)
        __builtin_trap();

    const QString text = DecodeNotice(page, contentType);
    // A page of plain ASCII, without a byte-order mark, reads as itself in every charset
    // this program knows but UTF-16.
    const bool ascii =
        std::all_of(page.begin(), page.end(), [](char c) { return c > 0 && uchar(c) < 0x80; });
    if (ascii && !charset.Name.startsWith("UTF-16") && text != QString::fromLatin1(page))
        __builtin_trap();

    // The list page is decoded by its header's charset too, with any converter the platform
    // has by that name: whatever the name, it decodes or falls back to UTF-8.
    (void)vorn::DecodeBody(page, contentType);
    return 0;
}
