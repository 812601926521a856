// The window's message boxes, one at a time: information with OK, or a question with OK
// and Cancel. A box asked for while another is open waits its turn, except the refusal to
// close, which gives way to whatever comes next and is not kept for later.
//
// Boxes are window-modal (QMessageBox::open): the window goes on drawing the batch while
// one is open. Each kind wears its icon (information, warning, question), and a box fits
// over its window on the window's screen: no wider than the window, its words wrapped.
//
// Threads: UI thread.
#pragma once

#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QMessageBox;
class QWidget;

class TBoxQueue {
public:
    // The boxes belong to `owner`, and a box without a caption takes its title.
    explicit TBoxQueue(QWidget* owner) : owner_(owner) {}
    ~TBoxQueue() { Clear(); }
    TBoxQueue(const TBoxQueue&) = delete;
    TBoxQueue& operator=(const TBoxQueue&) = delete;

    void Inform(const QString& text, const QString& caption, const QString& informative = {});
    // Information of something that went wrong, with OK.
    void Warn(const QString& text, const QString& caption, const QString& informative = {});
    // A button beside OK that does something and closes the box.
    struct TAction {
        QString Label;
        std::function<void()> Run;
    };
    // Something that went wrong, with OK and `actions`; its words can be selected and copied.
    void Offer(const QString& text, const QString& caption, const QString& informative,
               std::vector<TAction> actions);
    // `answered` hears whether the answer was OK.
    void Ask(const QString& text, const QString& caption, std::function<void(bool ok)> answered,
             const QString& informative = {});
    // The refusal to close: shown only when no other box is open.
    void Refuse(const QString& text);
    // The refusal goes once what it refused is over.
    void CloseRefusal();
    // A box is open.
    bool IsOpen() const { return !box_.isNull(); }
    // Forgets the waiting boxes and closes the open one unanswered (the window goes).
    void Clear();

private:
    enum class TKind { Information, Warning, Question };
    struct BoxRequest {
        QString Text, Informative, Caption;
        TKind Kind = TKind::Information;
        bool Refusal = false;
        std::function<void(bool ok)> Answered;
        std::vector<TAction> Actions;
    };
    void ShowBox(BoxRequest request);
    void OpenNextBox();

    QWidget* owner_;
    QPointer<QMessageBox> box_;
    bool boxIsRefusal_ = false;
    std::deque<BoxRequest> boxQueue_;
};
