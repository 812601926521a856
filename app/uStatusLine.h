// The status line along the lower edge of the notice area. It never cuts what it says: a
// file name or a folder may be shortened in the middle ("very_lo…ame.pak") so a row fits;
// what still does not fit wraps onto another line, and the line grows upwards.
//
// Threads: UI thread only.
#pragma once

#include <QLabel>
#include <QList>
#include <QStringList>

// A piece of a row: a name that may be shortened, or words that may not (a reason, a
// countdown, the counts).
struct TStatusPiece {
    QString Text;
    bool MayShorten = false;
};
using TStatusRow = QList<TStatusPiece>;

class TStatusLine : public QLabel {
    Q_OBJECT
public:
    explicit TStatusLine(QWidget* parent = nullptr);

    // Where the line lives: its left edge, width and the bottom it grows up from, and the
    // most height it may take.
    void SetArea(int left, int bottom, int width, int maxHeight);
    // Shows `rows`, one under another; the label's text (what screen readers read) is each
    // row whole, a line each. No rows: the line hides.
    void SetRows(const QList<TStatusRow>& rows);
    // The lines as drawn, after shortening and wrapping.
    const QStringList& DrawnLines() const { return lines_; }
    // Room for text in a line.
    int TextWidth() const;

    // The skin's colours: the line is opaque, so nothing of the notice shows through it.
    static QColor BackgroundColour();
    static QColor TextColour();

Q_SIGNALS:
    // Where the line begins now, from the top of its parent: its area's bottom while it is
    // hidden. What lies above it ends there, so nothing of it is under the line.
    void TopChanged(int top);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Layout();
    QStringList LayOutRow(const TStatusRow& row) const;

    QList<TStatusRow> rows_;
    QStringList lines_;
    int left_ = 0, bottom_ = 0, width_ = 0, maxHeight_ = 0;
    int top_ = -1; // as last told
};
