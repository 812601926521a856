#include "uIniFile.h"

#include "uWinApi.h"

#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <optional>

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF");

#ifdef Q_OS_WIN
const QByteArray NewFileLineEnd("\r\n");
#else
const QByteArray NewFileLineEnd("\n");
#endif

struct Line {
    QByteArray Bytes; // as read, without the line end
    QByteArray End;   // "\r\n", "\n", or nothing on a last line without one
    // The decoded line; for a line that is not text, its ASCII with U+FFFD for the rest,
    // enough to see a section or a key but never written.
    QString Text;
    bool IsText = true;
    bool Changed = false; // written from Text instead of Bytes
};

struct Document {
    IniEncoding Encoding = IniEncoding::Utf8;
    bool Unreadable = false; // UTF-16 (a byte-order mark says so): not read, not rewritten
    QList<Line> Lines;
};

std::optional<QString> DecodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> DecodeAnsi(const QByteArray& bytes) {
#ifdef Q_OS_WIN
    return vorn::FromAnsiCodePage(bytes);
#else
    // GB18030 reaches Qt through ICU (Debian's Qt has it); a Qt without it reads no ANSI.
    QStringDecoder decoder("GB18030", QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
#endif
}

std::optional<QByteArray> EncodeAnsi(const QString& text) {
#ifdef Q_OS_WIN
    return vorn::ToAnsiCodePage(text);
#else
    QStringEncoder encoder("GB18030", QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
#endif
}

std::optional<QByteArray> Encode(IniEncoding encoding, const QString& text) {
    if (encoding == IniEncoding::Ansi)
        return EncodeAnsi(text);
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) // a lone surrogate
        return std::nullopt;
    return bytes;
}

QString AsciiOnly(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = uchar(bytes[i]) < 0x80 ? QChar(char16_t(bytes[i])) : QChar::ReplacementCharacter;
    return text;
}

Document ReadDocument(const QString& fileName) {
    Document doc;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return doc;
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        doc.Unreadable = true;
        return doc;
    }
    if (bytes.startsWith(Utf8Bom)) {
        doc.Encoding = IniEncoding::Utf8WithBom;
        bytes.remove(0, Utf8Bom.size());
    } else if (!DecodeUtf8(bytes)) {
        doc.Encoding = IniEncoding::Ansi;
    }
    // '\n' is never part of a multi-byte character in UTF-8, GBK, GB18030 or Windows'
    // other ANSI code pages, so lines split before they are decoded.
    for (qsizetype at = 0; at < bytes.size();) {
        Line line;
        const qsizetype lf = bytes.indexOf('\n', at);
        const qsizetype next = lf < 0 ? bytes.size() : lf + 1;
        qsizetype end = lf < 0 ? bytes.size() : lf;
        if (lf >= 0) {
            const bool crlf = end > at && bytes[end - 1] == '\r';
            if (crlf)
                --end;
            line.End = crlf ? QByteArray("\r\n") : QByteArray("\n");
        }
        line.Bytes = bytes.mid(at, end - at);
        const std::optional<QString> text =
            doc.Encoding == IniEncoding::Ansi ? DecodeAnsi(line.Bytes) : DecodeUtf8(line.Bytes);
        line.IsText = text.has_value();
        line.Text = text ? *text : AsciiOnly(line.Bytes);
        doc.Lines.append(line);
        at = next;
    }
    return doc;
}

// The line end of a line added to the file: the file's first one, else the system's.
QByteArray LineEndOf(const Document& doc) {
    for (const Line& line : doc.Lines)
        if (!line.End.isEmpty())
            return line.End;
    return NewFileLineEnd;
}

// The file's bytes in `encoding`, or nothing when a changed line cannot be written in it.
std::optional<QByteArray> Serialise(const Document& doc, IniEncoding encoding) {
    QByteArray out = encoding == IniEncoding::Utf8WithBom ? Utf8Bom : QByteArray();
    for (const Line& line : doc.Lines) {
        if (line.Changed || encoding != doc.Encoding) {
            const std::optional<QByteArray> bytes = Encode(encoding, line.Text);
            if (!bytes)
                return std::nullopt;
            out += *bytes;
        } else {
            out += line.Bytes;
        }
        out += line.End;
    }
    return out;
}

// "[Name]" gives Name; anything else gives a null string.
QString SectionOf(const QString& line) {
    const QString t = line.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        return t.mid(1, t.size() - 2).trimmed();
    return QString();
}

bool IsKeyLine(const QString& line, const QString& key, QString* value = nullptr) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0 || line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
        return false;
    if (value)
        *value = line.mid(eq + 1).trimmed();
    return true;
}

} // namespace

IniValue ReadIniValue(const QString& fileName, const QString& section, const QString& key) {
    const Document doc = ReadDocument(fileName);
    IniValue result;
    result.Encoding = doc.Encoding;
    if (doc.Unreadable) {
        result.Status = IniValue::State::NotText;
        return result;
    }
    bool inSection = false;
    for (qsizetype i = 0; i < doc.Lines.size(); ++i) {
        const Line& line = doc.Lines[i];
        const QString name = SectionOf(line.Text);
        if (!name.isNull()) {
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QString value;
        if (inSection && IsKeyLine(line.Text, key, &value)) {
            result.Status = line.IsText ? IniValue::State::Found : IniValue::State::NotText;
            result.Value = line.IsText ? value : QString();
            result.Line = int(i + 1);
            return result;
        }
    }
    return result;
}

QString ReadIniString(const QString& fileName, const QString& section, const QString& key,
                      const QString& defaultValue) {
    const IniValue read = ReadIniValue(fileName, section, key);
    return read.Status == IniValue::State::Found ? read.Value : defaultValue;
}

bool WriteIniString(const QString& fileName, const QString& section, const QString& key,
                    const QString& value) {
    // A line break in the value would make lines of its own.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return false;
    Document doc = ReadDocument(fileName);
    if (doc.Unreadable)
        return false;
    QList<Line>& lines = doc.Lines;
    const QByteArray lineEnd = LineEndOf(doc);
    auto added = [&](const QString& text) {
        Line line;
        line.Text = text;
        line.End = lineEnd;
        line.Changed = true;
        return line;
    };
    auto insert = [&](qsizetype at, const Line& line) {
        if (at > 0 && lines[at - 1].End.isEmpty())
            lines[at - 1].End = lineEnd; // the old last line had none
        lines.insert(at, line);
    };

    const QString entry = key + QLatin1Char('=') + value;
    qsizetype sectionAt = -1;
    qsizetype insertAt = -1;
    bool done = false;
    for (qsizetype i = 0; i < lines.size() && !done; ++i) {
        const QString name = SectionOf(lines[i].Text);
        if (!name.isNull()) {
            if (sectionAt >= 0)
                break; // the section ended without the key
            if (name.compare(section, Qt::CaseInsensitive) == 0)
                sectionAt = insertAt = i + 1;
            continue;
        }
        if (sectionAt < 0)
            continue;
        if (IsKeyLine(lines[i].Text, key)) {
            lines[i].Text = entry; // a line that was not text is replaced as a whole
            lines[i].IsText = true;
            lines[i].Changed = true;
            done = true;
        } else if (!lines[i].Text.trimmed().isEmpty()) {
            insertAt = i + 1;
        }
    }
    if (!done) {
        if (sectionAt < 0) {
            if (!lines.isEmpty() && !lines.last().Text.trimmed().isEmpty())
                insert(lines.size(), added(QString()));
            insert(lines.size(), added(QLatin1Char('[') + section + QLatin1Char(']')));
            insert(lines.size(), added(entry));
        } else {
            insert(insertAt, added(entry));
        }
    }

    std::optional<QByteArray> bytes = Serialise(doc, doc.Encoding);
    // ANSI bytes that are also valid UTF-8 would be read back as UTF-8, as other text ("路"
    // in GBK is "·" in UTF-8): once the line that was not UTF-8 is rewritten, say.
    const bool misread = bytes && doc.Encoding == IniEncoding::Ansi && DecodeUtf8(*bytes) &&
                         DecodeUtf8(*bytes) != DecodeAnsi(*bytes);
    if ((!bytes || misread) && doc.Encoding == IniEncoding::Ansi) {
        // The code page has no bytes for the value, or none that read back as ANSI: UTF-8
        // holds it, and Windows' editors know UTF-8 by its mark. A line that is not text
        // would make that file unreadable.
        const bool allText =
            std::all_of(lines.cbegin(), lines.cend(), [](const Line& line) { return line.IsText; });
        bytes = allText ? Serialise(doc, IniEncoding::Utf8WithBom) : std::nullopt;
    }
    if (!bytes)
        return false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(*bytes) != bytes->size())
        return false;
    return file.commit();
}
