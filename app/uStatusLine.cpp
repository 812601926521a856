#include "uStatusLine.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace {

constexpr int Padding = 4; // left and right of the text
constexpr int LineGap = 2; // above the first line and below the last

} // namespace

TStatusLine::TStatusLine(QWidget* parent) : QLabel(parent) {
    setVisible(false);
    // It hides what lies under it entirely: Qt need not draw the notice there first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, BackgroundColour());
    colours.setColor(QPalette::WindowText, TextColour());
    setPalette(colours);
}

QColor TStatusLine::BackgroundColour() {
    return QColor(0x28, 0x28, 0x28); // the skin's dark grey; white text on it: 14.7:1
}

QColor TStatusLine::TextColour() {
    return QColor(0xff, 0xff, 0xff);
}

void TStatusLine::SetArea(int left, int bottom, int width, int maxHeight) {
    left_ = left;
    bottom_ = bottom;
    width_ = width;
    maxHeight_ = maxHeight;
    Layout();
}

int TStatusLine::TextWidth() const {
    return std::max(1, width_ - 2 * Padding);
}

void TStatusLine::SetRows(const QList<TStatusRow>& rows) {
    QStringList whole;
    for (const TStatusRow& row : rows) {
        QString text;
        for (const TStatusPiece& piece : row)
            text += piece.Text;
        whole.append(text);
    }
    const QString text = whole.join(QLatin1Char('\n'));
    rows_ = rows;
    if (text != this->text()) {
        // QLabel tells screen readers of the new text itself; the line is read as a whole.
        setText(text);
    }
    Layout();
}

void TStatusLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        Layout();
}

// One row as lines of at most TextWidth(): whole when it fits; else its names shortened
// in the middle, sharing what the other pieces leave; else wrapped wherever it must be.
QStringList TStatusLine::LayOutRow(const TStatusRow& row) const {
    const QFontMetrics fm(font());
    const int room = TextWidth();
    QString whole;
    int fixed = 0, shortenable = 0;
    for (const TStatusPiece& piece : row) {
        whole += piece.Text;
        if (piece.MayShorten)
            ++shortenable;
        else
            fixed += fm.horizontalAdvance(piece.Text);
    }
    if (fm.horizontalAdvance(whole) <= room)
        return {whole};

    // A name keeps at least a few characters on each side of the "…".
    const int least = fm.horizontalAdvance(QStringLiteral("abcd…wxyz"));
    QString shortened;
    if (shortenable > 0 && room - fixed >= shortenable * least) {
        int left = room - fixed;
        int names = shortenable;
        for (const TStatusPiece& piece : row) {
            if (!piece.MayShorten) {
                shortened += piece.Text;
                continue;
            }
            const int share = left / names--;
            const QString text = fm.elidedText(piece.Text, Qt::ElideMiddle, share);
            left -= fm.horizontalAdvance(text);
            shortened += text;
        }
        if (fm.horizontalAdvance(shortened) <= room)
            return {shortened};
    } else {
        // Even the fixed words need more than a line: names keep a line's half at most.
        for (const TStatusPiece& piece : row)
            shortened += piece.MayShorten
                             ? fm.elidedText(piece.Text, Qt::ElideMiddle, std::max(least, room / 2))
                             : piece.Text;
    }

    QStringList lines;
    QTextLayout layout(shortened, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        lines.append(shortened.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

void TStatusLine::Layout() {
    lines_.clear();
    for (const TStatusRow& row : rows_)
        lines_ += LayOutRow(row);
    const int lineHeight = QFontMetrics(font()).height();
    // A line that would not fit in the area is dropped from the drawing, never cut in
    // half; the label's text still holds all of it.
    const int fitting = std::max(1, (maxHeight_ - 2 * LineGap) / std::max(1, lineHeight));
    if (lines_.size() > fitting)
        lines_ = lines_.mid(0, fitting);
    const int height = int(lines_.size()) * lineHeight + 2 * LineGap;
    setGeometry(left_, bottom_ - height, width_, height);
    setVisible(!lines_.isEmpty());
    update();
    const int top = lines_.isEmpty() ? bottom_ : bottom_ - height;
    if (top != top_) {
        top_ = top;
        Q_EMIT TopChanged(top);
    }
}

void TStatusLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Opaque whatever a palette set later says: the notice never shows through.
    QColor background = palette().color(QPalette::Window);
    background.setAlpha(255);
    p.fillRect(rect(), background);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const int lineHeight = QFontMetrics(font()).height();
    int y = LineGap;
    for (const QString& line : lines_) {
        p.drawText(QRect(Padding, y, TextWidth(), lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}
