// The window's small widgets: a picture that acts as a button (its Tag picks its
// bitmap), the push button that looks like the skin's label "选择路径", and the progress
// bar with its percentage drawn over it.
//
// Threads: UI thread only, as for every widget.
#pragma once

#include "uClock.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <memory>
#include <optional>

// One picture of the skin, drawn for screens of scale 1 and, where there is one, 2.
struct TSkinPicture {
    QPixmap Normal;
    QPixmap Double; // device pixel ratio 2; null when the picture has no 2x version
};

// The skin's picture `file` ("IMG10.bmp", "background.png") with its "@2x" version.
TSkinPicture SkinPicture(const QString& file);

class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr) : QLabel(parent) {}
    int Tag = 0;

    // Shows `picture`: its 1x bitmap is the label's pixmap; its 2x one is drawn on screens
    // that scale.
    void SetPicture(const TSkinPicture& picture);
    // Makes the picture a button for the keyboard and for screen readers: Tab reaches it,
    // Space and Return click it, and it is read as a button called `name`. `ringRadius`
    // rounds the focus ring to the picture's corners.
    void MakeButton(const QString& name, qreal ringRadius = 0);
    bool IsButton() const { return button_; }
    // Clicks it, as the mouse would (nothing when disabled).
    void Activate();
    // The last click was the second of a double click (its press came within the
    // desktop's double-click interval of the one before).
    bool ClickedTwice() const { return secondPress_; }
    // The picture drawn for a device pixel ratio: the 2x bitmap above 1, where there is one.
    QPixmap PictureFor(qreal devicePixelRatio) const;

Q_SIGNALS:
    void Clicked();
    void MouseEnter();
    void MouseLeave();
    void MouseDown(Qt::MouseButton button, QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPixmap double_;
    QColor edge_; // fills what the picture leaves of a wider place
    bool pressed_ = false;
    bool secondPress_ = false;
    bool button_ = false;
    qreal ringRadius_ = 0;
};

// "选择路径": a real push button (Tab, Space, Return, read as a button) that looks as the
// skin's label does: centred text on white, greyed while disabled.
class TPathButton : public QPushButton {
    Q_OBJECT
public:
    explicit TPathButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A progress bar drawn in the skin's colours whatever the desktop's style, so its
// percentage keeps its contrast: white over the fill, near black over the rest. The
// percentage is drawn in the rectangle from 20 px left of the centre to 40 px right of it,
// and is what screen readers hear as the bar's value.
//
// Screen readers hear the value at most four times a second (the latest one, after a
// pause): a bar that moves 25 times a second would speak of nothing else. QProgressBar's
// own value is never set, since it tells screen readers of every change itself.
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);
    // What times the announcements (tests move it by hand); it must outlive the bar.
    void SetClock(vorn::Clock& clock);
    // The fill: `position` of `maximum`, drawn at once.
    void SetProgress(int maximum, int position);
    int Maximum() const { return maximum_; }
    int Position() const { return position_; }
    // The percentage shown (the bar's value for screen readers too) and its number.
    void SetOverlay(const QString& text, double percent);
    const QString& OverlayText() const { return overlayText_; }
    double Percent() const { return percent_; }
    // The text rectangle for the current size: the percentage starts at its left edge.
    QRect OverlayRect() const;
    // The font the percentage is drawn in: the bar's own, made smaller where the system's
    // font would not fit its digits whole inside the bar or its widest text in the rectangle.
    QFont OverlayFont() const;
    // Where the filled part of the bar ends, in pixels from the left: the share of the
    // percentage shown (SetOverlay), so the fill and the text agree.
    int FillEdge() const;

    // The skin's colours of the bar and of its text.
    static QColor FillColour();
    static QColor TroughColour();
    static QColor TextOnFill();
    static QColor TextOnTrough();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Announce();
    // The font and the baseline that centre the digits' ink in the bar, for this size and
    // font; made again after a change of either.
    struct TOverlayLayout {
        QFont Font;
        int Baseline = 0;
    };
    const TOverlayLayout& Layout() const;

    QString overlayText_;
    double percent_ = 0;
    int maximum_ = 1, position_ = 0;
    vorn::Clock* clock_ = &vorn::SteadyClock();
    std::optional<vorn::TimePoint> announced_; // when screen readers last heard the value
    std::unique_ptr<vorn::ClockTimer> announceLater_;
    mutable std::optional<TOverlayLayout> layout_;
};

// The bitmap resource named "img" + tag, looked up without regard to letter case.
QPixmap ButtonBitmap(int tag);
// Its picture at both scales.
TSkinPicture ButtonPicture(int tag);

// Draws the focus ring of the skin inside `rect`: a light line outside a dark one, so it
// shows on the dark background, on the orange button and on white alike.
class QPainter;
void DrawFocusRing(QPainter& painter, const QRectF& rect, qreal radius);
