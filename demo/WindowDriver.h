// Drives the window as a person would, for the tests and the headless demo: clicks on
// its controls, answers its message boxes, and takes screenshots.
//
// Threads: UI thread.
#pragma once

#include "EventLoopWait.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QTimer;
class QWidget;

namespace vorn {

// Answers every modal message box that opens, in turn, with the next queued answer
// (true: OK, false: Cancel, or leave it open), or OK when none is queued; remembers each
// box's text, caption and informative text.
class MessageBoxAnswerer : public QObject {
public:
    MessageBoxAnswerer();
    void Queue(bool ok) { answers_.push_back(ok); }
    // The next box is seen but not answered: it stays open until something closes it.
    void QueueLeaveOpen() { answers_.push_back(std::nullopt); }
    // Forgets the queued answers and the boxes seen so far.
    void Reset() {
        answers_.clear();
        texts_.clear();
        captions_.clear();
        informative_.clear();
    }
    const QStringList& Texts() const { return texts_; }
    const QStringList& Captions() const { return captions_; }
    const QStringList& InformativeTexts() const { return informative_; }
    // Called with each box while it is open, before it is answered.
    std::function<void(QWidget* box)> OnShown;

private:
    void Poll();
    QTimer* timer_;
    std::deque<std::optional<bool>> answers_;
    QStringList texts_;
    QStringList captions_;
    QStringList informative_;
};

// Mouse click on the middle of a widget (press and release with the left button).
void Click(QWidget* widget);
// The mouse entering or leaving a widget.
void Enter(QWidget* widget);
void Leave(QWidget* widget);
// Saves what the screen shows of the window (its widgets drawn when no screen can be read).
bool Screenshot(QWidget* window, const QString& path);

} // namespace vorn
