#include "uBrand.h"

#include "uListSignature.h"

#include <QCoreApplication>
#include <QUrl>
#include <QtEndian>

#include <cstring>

namespace vorn {
namespace {

// English in the source, the publisher's language through the command line's translations.
struct BrandWords {
    Q_DECLARE_TR_FUNCTIONS(vorn::BrandWords)
};

constexpr qsizetype BlockSize = 4096;
constexpr qsizetype MarkerSize = 32;
constexpr qsizetype PayloadSize = BlockSize - MarkerSize;
constexpr qsizetype MaxServerLength = 1000;
constexpr qsizetype MaxTitleLength = 100;

// The block itself. volatile: the compiler may not read the zeros it was built with in
// place of what `vorn brand` wrote later; [[gnu::used]]: the linker keeps it in every build.
// The marker is spelled only here: `vorn brand` copies it from its own block.
[[gnu::used]] alignas(16) volatile const
    char BrandBlock[BlockSize] = "VornBrandBlock/1:values-follow:\n";
static_assert(sizeof("VornBrandBlock/1:values-follow:\n") == MarkerSize + 1);

QByteArray BlockBytes() {
    QByteArray bytes(BlockSize, '\0');
    for (qsizetype i = 0; i < BlockSize; ++i)
        bytes[i] = BrandBlock[i];
    return bytes;
}

QByteArray Marker() {
    return BlockBytes().left(MarkerSize);
}

// The values of a block's payload: lines of name=value up to the first zero byte.
BrandValues ParsePayload(const QByteArray& payload) {
    BrandValues values;
    const qsizetype end = payload.indexOf('\0');
    for (const QByteArray& line : payload.left(end < 0 ? payload.size() : end).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray name = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (name == "server")
            values.Server = value;
        else if (name == "keys")
            values.PublisherKeys = value;
        else if (name == "title")
            values.Title = value;
    }
    return values;
}

QByteArray Payload(const BrandValues& values) {
    QByteArray payload;
    const auto add = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            payload += QByteArray(name) + '=' + value.toUtf8() + '\n';
    };
    add("server", values.Server);
    add("keys", values.PublisherKeys);
    add("title", values.Title);
    return payload;
}

bool HasControls(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return true;
    return false;
}

// Where a PE file's certificate table (its Authenticode signature) is described: the
// offset of the data directory entry, or -1 when `image` is no PE file.
qsizetype SecurityDirectoryOffset(const QByteArray& image) {
    const auto u16 = [&](qsizetype at) {
        return at + 2 <= image.size() ? qFromLittleEndian<quint16>(image.constData() + at) : 0;
    };
    const auto u32 = [&](qsizetype at) {
        return at + 4 <= image.size() ? qFromLittleEndian<quint32>(image.constData() + at) : 0u;
    };
    if (image.size() < 0x40 || !image.startsWith("MZ"))
        return -1;
    const qsizetype pe = u32(0x3c);
    if (pe <= 0 || pe + 24 > image.size() || image.mid(pe, 4) != QByteArray("PE\0\0", 4))
        return -1;
    const qsizetype optional = pe + 24;
    const quint16 magic = u16(optional);
    // The data directories follow the optional header's fixed part: 96 bytes in PE32,
    // 112 in PE32+; the certificate table is the fifth entry.
    const qsizetype directories = optional + (magic == 0x20b ? 112 : magic == 0x10b ? 96 : -1);
    if (directories < optional)
        return -1;
    const qsizetype count = u32(directories - 4);
    const qsizetype entry = directories + 4 * 8;
    return count > 4 && entry + 8 <= image.size() ? entry : -1;
}

// Takes a Windows signature off `image`: the directory entry cleared and the table, which
// ends the file, cut. True when there was one.
bool TakeOffSignature(QByteArray& image) {
    const qsizetype entry = SecurityDirectoryOffset(image);
    if (entry < 0)
        return false;
    const quint32 offset = qFromLittleEndian<quint32>(image.constData() + entry);
    const quint32 size = qFromLittleEndian<quint32>(image.constData() + entry + 4);
    if (offset == 0 && size == 0)
        return false;
    std::memset(image.data() + entry, 0, 8);
    if (offset > 0 && qsizetype(offset) + qsizetype(size) == image.size())
        image.truncate(offset);
    return true;
}

} // namespace

const BrandValues& ThisProgramsBrand() {
    static const BrandValues values = ParsePayload(BlockBytes().mid(MarkerSize));
    return values;
}

QString BrandValuesProblem(const BrandValues& values) {
    if (values.IsEmpty())
        return BrandWords::tr("nothing to brand: give the server, the keys or the title");
    if (!values.Server.isEmpty()) {
        const QUrl url(values.Server, QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (values.Server.size() > MaxServerLength || HasControls(values.Server) ||
            values.Server.contains(QLatin1Char(' ')) || !url.isValid() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            url.host().isEmpty() || url.hasQuery() || url.hasFragment())
            return BrandWords::tr("the server must be an http or https address such as "
                                  "https://downloads.example.com, without a query");
        // Whoever has the program could read them: a password does not belong in it.
        if (!url.userInfo().isEmpty())
            return BrandWords::tr("the server's address must not hold a user name or password");
    }
    if (!values.PublisherKeys.isEmpty()) {
        QString bad;
        const auto keys = ParsePublisherKeys(values.PublisherKeys, &bad);
        if (!bad.isEmpty())
            return BrandWords::tr("'%1' is not a public key (base64 of 32 bytes)").arg(bad);
        if (keys.empty())
            return BrandWords::tr("no public key in the keys given");
    }
    if (!values.Title.isEmpty() &&
        (values.Title.size() > MaxTitleLength || HasControls(values.Title)))
        return BrandWords::tr("the title must be one line of at most %1 characters")
            .arg(MaxTitleLength);
    return {};
}

BrandOutcome BrandImage(const QByteArray& image, const BrandValues& values) {
    BrandOutcome outcome;
    if (const QString problem = BrandValuesProblem(values); !problem.isEmpty()) {
        outcome.Status = BrandStatus::BadValues;
        outcome.Message = problem;
        return outcome;
    }
    const QByteArray payload = Payload(values);
    // One zero at least ends the values, whatever the block held before.
    if (payload.size() >= PayloadSize) {
        outcome.Status = BrandStatus::TooLarge;
        outcome.Message = BrandWords::tr("the values take %1 bytes; the program keeps room for %2")
                              .arg(payload.size())
                              .arg(PayloadSize - 1);
        return outcome;
    }
    const QByteArray marker = Marker();
    const qsizetype at = image.indexOf(marker);
    if (at < 0 || at + BlockSize > image.size()) {
        outcome.Status = BrandStatus::NoBlock;
        outcome.Message = BrandWords::tr("not a build of DownloadVorn or vorn that can be branded");
        return outcome;
    }
    if (image.indexOf(marker, at + 1) >= 0) {
        outcome.Status = BrandStatus::ManyBlocks;
        outcome.Message = BrandWords::tr("the file holds more than one brand block");
        return outcome;
    }
    outcome.Image = image;
    QByteArray block = payload;
    block.append(PayloadSize - payload.size(), '\0');
    outcome.Image.replace(at + MarkerSize, PayloadSize, block);
    outcome.WasSigned = TakeOffSignature(outcome.Image);
    outcome.Status = BrandStatus::Branded;
    return outcome;
}

std::optional<BrandValues> ReadBrand(const QByteArray& image) {
    const qsizetype at = image.indexOf(Marker());
    if (at < 0 || at + BlockSize > image.size())
        return std::nullopt;
    return ParsePayload(image.mid(at + MarkerSize, PayloadSize));
}

} // namespace vorn
