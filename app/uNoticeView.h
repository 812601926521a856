// The publisher's notice page in the window's notice area: a placeholder says the page is
// loading, or why it cannot be shown, until the page shows in its view.
//
// The page is fetched on a worker with the program's own HTTP client, within the limits
// it is given. Its view is made only when CreateView is called: a web view costs more to
// make than the rest of the window, so the window asks once its first frame is on the
// screen. A page that comes before waits for it.
//
// One view is built in, chosen by CMake (VORN_NOTICE_WEBENGINE) as the desktop's files
// are: Qt WebEngine, given the page's bytes and its charset (uNoticeViewWeb.cpp), or,
// where there is no web engine, a plain text browser given the page's text, whose pictures
// are fetched here (uNoticeViewText.cpp, on TNoticeBrowser).
//
// Threads: UI thread; the fetches run on workers, which Stop waits for.
#pragma once

#include "uHttpClient.h"
#include "uThreadSet.h"

#include <QFont>
#include <QObject>
#include <QRect>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QWidget;

class TNoticeView : public QObject {
public:
    struct TOptions {
        QWidget* Window = nullptr; // holds the placeholder and the view
        QRect Place;               // where they stand in it
        QFont Font;                // the placeholder's
        QString Url;               // the page's address
        vorn::HttpSettings Fetch;  // the limits of its fetch, and of its pictures'
        // A link the player clicked on the page, made absolute; any scheme.
        std::function<void(const QUrl& url)> OpenLink;
    };

    // Stops the fetches and waits for them.
    ~TNoticeView() override;

    // Fetches the page unless a fetch is under way; the placeholder says it is loading.
    void Load();
    // Makes the page's view (the widget named "wbMain") in the placeholder's place, and
    // shows it the page if one has come.
    void CreateView();
    // The notice area ends at `bottom` (from the window's top), where the status line
    // begins: the placeholder, the view and its focus ring shrink or grow to it, so every
    // line of the page and its scrollbar can be seen. At most to the area it was given.
    void SetBottom(int bottom);
    // The notice area as it stands now.
    QRect Place() const { return place_; }
    // A page came and is kept.
    virtual bool HasPage() const = 0;
    // The page as fetched, decoded: with the web engine by its header's charset (else as
    // UTF-8), with the text browser as that browser shows it (its charset from the header,
    // the page's mark or its <meta>); empty while it is missing.
    const QString& Html() const { return html_; }
    // Stops the fetches and waits for their workers; the window calls it as it goes.
    void Stop();

protected:
    explicit TNoticeView(TOptions options);

    // Makes the view of this kind for `parent`, with what only this kind needs set.
    virtual QWidget* MakeView(QWidget* parent) = 0;
    // Keeps what the view is to show of `page`, fetched from `base`; false when nothing of
    // it is left to show (what was kept before stays).
    virtual bool TakePage(const vorn::HttpClient::BytesResult& page, const QUrl& base) = 0;
    // Gives the kept page to the view; called once both are there.
    virtual void ShowPage() = 0;

    // The view shows its page: the placeholder makes way.
    void PageShown();
    void SetPlaceholder(const QString& text);
    // Runs `job` on a worker that Stop waits for; false when no thread could be had.
    bool RunWorker(std::function<void()> job);
    // Whether Stop was called; for the HTTP clients of the workers.
    std::function<bool()> StopAsked() const;

    const TOptions options_;
    QRect place_; // the area now: options_.Place, short of the status line
    QWidget* view_ = nullptr;
    QString html_;
    QUrl base_;

private:
    void NoticeArrived(const vorn::HttpClient::BytesResult& page, const QString& url);
    // The ring that shows the view has the keyboard's focus.
    void MakeFocusRing();
    void ShowNotice();

    QLabel* placeholder_ = nullptr;
    QWidget* ring_ = nullptr;
    bool fetching_ = false;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    vorn::ThreadSet threads_;
};

// The notice area of the view built in; its placeholder is made at once, in `Place`.
std::unique_ptr<TNoticeView> MakeNoticeView(TNoticeView::TOptions options);
