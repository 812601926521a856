// The notice page in a plain text browser (TNoticeBrowser), where there is no web engine:
// the browser reads no charset and reaches no network, so it is given the page's text,
// and the pictures it asks for are fetched here with the program's own HTTP client.
#include "uNoticeView.h"

#include "uFailureCodes.h"
#include "uNoticeBrowser.h"
#include "uNoticeText.h"
#include "uWindowLog.h"

#include <QImage>

namespace {

// The most a picture of the notice page may weigh.
constexpr qint64 NoticeImageBytes = 4 * 1024 * 1024;

// The page's text without its first character when that is not "<" (the page's bytes
// lose the same with the web engine).
QString WithoutLeadingCharacter(const QString& page) {
    return page.isEmpty() || page.startsWith(QLatin1Char('<')) ? page : page.mid(1);
}

class TTextNoticeView : public TNoticeView {
public:
    explicit TTextNoticeView(TOptions options) : TNoticeView(std::move(options)) {}

    bool HasPage() const override { return !html_.isEmpty(); }

protected:
    QWidget* MakeView(QWidget* parent) override {
        browser_ = new TNoticeBrowser(parent);
        browser_->OpenLink = options_.OpenLink;
        browser_->WantImage = [this](const QUrl& url) { FetchNoticeImage(url); };
        return browser_;
    }

    bool TakePage(const vorn::HttpClient::BytesResult& page, const QUrl& base) override {
        const QString text =
            WithoutLeadingCharacter(vorn::DecodeNotice(page.Body, page.ContentType));
        if (text.isEmpty())
            return false;
        base_ = base;
        html_ = text;
        return true;
    }

    void ShowPage() override {
        browser_->ShowPage(html_, base_);
        PageShown();
    }

private:
    // Within the page's own limits; the browser itself never reaches the network.
    void FetchNoticeImage(const QUrl& url) {
        vorn::HttpSettings fetch = options_.Fetch;
        fetch.MaxBodyBytes = NoticeImageBytes;
        // Stop waits for this thread.
        const bool started = RunWorker([this, url, fetch, stopAsked = StopAsked()] {
            vorn::HttpClient http(fetch, stopAsked);
            const vorn::HttpClient::BytesResult result = http.Get(url.toString());
            QImage image;
            if (result.Outcome.Ok())
                image.loadFromData(result.Body);
            if (image.isNull())
                qCWarning(lcWindow).noquote()
                    << "notice picture:" << url.toString() << vorn::FailureCode(result.Outcome)
                    << result.Outcome.Message;
            QMetaObject::invokeMethod(
                this, [this, url, image] { browser_->AddImage(url, image); }, Qt::QueuedConnection);
        });
        if (!started) {
            qCWarning(lcWindow).noquote()
                << "notice picture:" << url.toString() << "no thread to fetch it";
            browser_->AddImage(url, QImage()); // its place stays empty
        }
    }

    TNoticeBrowser* browser_ = nullptr;
};

} // namespace

std::unique_ptr<TNoticeView> MakeNoticeView(TNoticeView::TOptions options) {
    return std::make_unique<TTextNoticeView>(std::move(options));
}
