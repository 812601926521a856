// The window's small widgets: a picture that acts as a button (its Tag picks its
// bitmap), a clickable label, and the progress bar with its percentage drawn over it.
//
// Threads: UI thread only, as for every widget.
#pragma once

#include <QLabel>
#include <QProgressBar>

class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr) : QLabel(parent) {}
    int Tag = 0;

Q_SIGNALS:
    void Clicked();
    void MouseEnter();
    void MouseLeave();
    void MouseDown(Qt::MouseButton button, QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool pressed_ = false;
};

class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

Q_SIGNALS:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A progress bar that draws its percentage text itself, in the rectangle from 20 px left
// of its centre to 40 px right of it, so a repaint never wipes the text.
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);
    void SetOverlay(const QString& text, bool white);
    const QString& OverlayText() const { return overlayText_; }
    bool OverlayWhite() const { return overlayWhite_; }
    // The text rectangle for the current size.
    QRect OverlayRect() const;
    // Where the filled part of the bar ends, in pixels from the left.
    int FillEdge() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString overlayText_;
    bool overlayWhite_ = false;
};

// The bitmap resource named "img" + tag, looked up without regard to letter case.
QPixmap ButtonBitmap(int tag);
