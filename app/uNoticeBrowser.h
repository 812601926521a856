// The notice page in a plain text browser, where there is no web engine (Windows): the
// HTML Qt's rich text knows (paragraphs, fonts, colours, tables, lists, pictures), no
// scripts, no style sheets of its own files.
//
// It fetches nothing itself and reads no file: a link goes to OpenLink, a picture of the
// web is asked of WantImage once and shown when AddImage brings it; pictures written into
// the page (data: addresses) show at once, anything else stays empty.
//
// Threads: UI thread.
#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

#include <functional>

class TNoticeBrowser : public QTextBrowser {
    Q_OBJECT
public:
    // At most this many pictures of the web are asked for per page.
    static constexpr int MaxImages = 16;

    explicit TNoticeBrowser(QWidget* parent = nullptr);

    // Shows `html`; relative addresses in it are read against `base`. A new page forgets
    // the pictures of the last one.
    void ShowPage(const QString& html, const QUrl& base);
    // A picture asked for by WantImage has come (a null image: it could not be had).
    void AddImage(const QUrl& url, const QImage& image);

    // A link the player clicked, made absolute; links within the page scroll instead.
    std::function<void(const QUrl& url)> OpenLink;
    // A picture of the page at an http or https address; called once per address, after
    // the call that asked (never from inside the layout).
    std::function<void(const QUrl& url)> WantImage;

    QVariant loadResource(int type, const QUrl& name) override;

private:
    void Render();
    QString html_;
    QUrl base_;
    QHash<QUrl, QImage> images_;
    QSet<QUrl> asked_;
};
