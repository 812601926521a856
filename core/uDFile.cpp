#include "uDFile.h"

#include "MD5.h"
#include "uLockedFile.h"

#include <QDir>
#include <QFile>
#include <QTimer>

QString SavePath;

namespace {

// A resumed transfer fetches the last bytes on disk again, in case the previous
// attempt ended with a partly written block.
constexpr qint64 ResumeOverlap = 4096;

constexpr std::chrono::milliseconds DefaultRetryInterval{10000};

QString LastUrlSegment(const QString& url) {
    return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
}

bool IsSafeSegment(const QString& segment) {
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    return !segment.contains(QDir::separator()) && !segment.contains(QLatin1Char('/')) &&
           !segment.contains(QChar(0));
}

// The extension starts at the last "." that comes after the last separator.
bool HasExeExtension(const QString& fileName) {
#ifdef Q_OS_WIN
    static const QString Stops = QStringLiteral(".\\/:");
#else
    static const QString Stops = QStringLiteral("./");
#endif
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        if (Stops.contains(fileName[i])) {
            return fileName[i] == QLatin1Char('.') &&
                   fileName.mid(i).toLower() == QLatin1String(".exe");
        }
    }
    return false;
}

} // namespace

// Stores the body of the attempt's GET in the task's file and reports progress.
class DFile::AttemptTarget final : public vorn::RangeTarget {
public:
    AttemptTarget(DFile& task, const Handlers& handlers, vorn::LockedFile& file,
                  qint64 requestedFrom)
        : task_(task), handlers_(handlers), file_(file), requestedFrom_(requestedFrom) {}

    bool BodyBegins(qint64 offset, qint64) override {
        if (offset != requestedFrom_) {
            // The server sent the whole file instead of the range: start the file over,
            // so no byte lands at the wrong place.
            if (!file_.Truncate(0))
                return false;
            task_.StartSize = offset;
            task_.CurrentSize = offset;
        }
        offset_ = offset;
        task_.HttpWorkBegin(handlers_);
        return true;
    }

    bool BodyData(const char* data, std::size_t size, qint64 countSoFar) override {
        if (!file_.WriteAt(offset_, data, size))
            return false;
        offset_ += qint64(size);
        task_.HttpWork(handlers_, countSoFar);
        return true;
    }

private:
    DFile& task_;
    const Handlers& handlers_;
    vorn::LockedFile& file_;
    qint64 requestedFrom_;
    qint64 offset_ = 0;
};

DFile::DFile() : ResumeTimer(std::make_unique<QTimer>()) {
    ResumeTimer->setSingleShot(true);
    ResumeTimer->setInterval(DefaultRetryInterval);
    QObject::connect(ResumeTimer.get(), &QTimer::timeout, ResumeTimer.get(),
                     [this] { ResumeTimerTimer(); });
}

DFile::~DFile() {
    ShuttingDown = true;
    ++PauseRequests;
    ResumeTimer->stop();
    if (RetryWorker.joinable())
        RetryWorker.join();
}

QString DFile::BuildFileName(const QString& url) const {
    return SavePath + LastUrlSegment(url);
}

void DFile::InitializeAll(int downloadIndex, const QString& downloadFilePath,
                          const QString& downloadFileMD5) {
    DownloadInd = downloadIndex;
    DownloadUrl = downloadFilePath;
    FileMD5 = downloadFileMD5;
    FileName = BuildFileName(downloadFilePath);
    SafeFileName = IsSafeSegment(LastUrlSegment(downloadFilePath));
    IsExecutableFile = HasExeExtension(FileName);
    HasFinished = false;
    IsDownloading = false;
    TotalSize = 0;
    CurrentSize = 0;
    StartSize = 0;
}

void DFile::ResetSaveFilePath() {
    FileName = BuildFileName(DownloadUrl);
}

bool DFile::IsRetryPending() const {
    return ResumeTimer->isActive();
}

void DFile::SetRetryInterval(std::chrono::milliseconds interval) {
    ResumeTimer->setInterval(interval);
}

void DFile::SetHttpSettings(const vorn::HttpSettings& settings) {
    std::lock_guard lock(HandlersLock);
    HttpSettings = settings;
}

void DFile::StartDownloading(TDownloadEvent WorkBegin, TDownloadEvent Working,
                             TDownloadEvent WorkEnd, TDownloadEvent WorkErr) {
    const quint64 ticket = PauseRequests.load();
    {
        std::lock_guard lock(HandlersLock);
        StoredHandlers = {std::move(WorkBegin), std::move(Working), std::move(WorkEnd),
                          std::move(WorkErr)};
    }
    RunAttempt(ticket);
}

bool DFile::WillPauseDownloading(quint64 pauseTicket) const {
    return PauseRequests.load() != pauseTicket || ShuttingDown.load();
}

void DFile::PauseDownloading() {
    ++PauseRequests;
    ResumeTimer->stop();
}

void DFile::RunAttempt(quint64 pauseTicket) {
    Handlers handlers;
    vorn::HttpSettings settings;
    {
        std::lock_guard lock(HandlersLock);
        handlers = StoredHandlers;
        settings = HttpSettings;
    }

    bool failed = true;
    bool fileOpened = false;
    {
        vorn::HttpClient http(settings,
                              [this, pauseTicket] { return WillPauseDownloading(pauseTicket); });
        vorn::LockedFile file;
        [&] {
            if (!SafeFileName)
                return;
            const auto head = http.Head(DownloadUrl);
            if (!head.Outcome.Ok())
                return;
            TotalSize = head.ContentLength;

            if (!file.Open(FileName, vorn::LockedFile::Mode::WriteExclusive))
                return;
            fileOpened = true;
            const qint64 onDisk = file.Size();
            if (onDisk < 0)
                return;
            StartSize = onDisk;
            CurrentSize = onDisk;
            if (onDisk >= TotalSize) {
                failed = false; // nothing to fetch
                return;
            }

            const qint64 from = onDisk >= ResumeOverlap ? onDisk - ResumeOverlap : 0;
            StartSize = from;
            CurrentSize = from;
            if (WillPauseDownloading(pauseTicket))
                return; // paused while probing

            IsDownloading = true;
            AttemptTarget target(*this, handlers, file, from);
            failed = !http.GetRange(DownloadUrl, from, target).Ok();
        }();

        const qint64 total = TotalSize;
        const qint64 current = CurrentSize;
        // An attempt that ended by an error never marks the file complete. A length of 0
        // describes an empty file, which is complete once it exists.
        HasFinished = !failed && ((total > 0 && current >= total) || (total == 0 && fileOpened));
        if (!WillPauseDownloading(pauseTicket) && (failed || !HasFinished))
            ArmResumeTimer(pauseTicket);
        IsDownloading = false;
    } // the file is closed and the HTTP client freed before the end is reported

    if (handlers.WorkEndHandler)
        handlers.WorkEndHandler(this);
}

void DFile::ArmResumeTimer(quint64 pauseTicket) {
    // The timer lives on the task's own thread; the request goes there, and is dropped
    // there if a pause came in the meantime.
    QMetaObject::invokeMethod(
        ResumeTimer.get(),
        [this, pauseTicket] {
            if (WillPauseDownloading(pauseTicket) || ResumeTimer->isActive())
                return;
            ArmedPauseTicket = pauseTicket;
            ResumeTimer->start();
        },
        Qt::QueuedConnection);
}

void DFile::ResumeTimerTimer() {
    ResumeTimer->stop();
    if (WillPauseDownloading(ArmedPauseTicket))
        return;
    // A retried attempt runs on a worker of its own, never on the UI thread. The
    // previous retry ended before it armed this timer, so the join does not wait.
    if (RetryWorker.joinable())
        RetryWorker.join();
    const quint64 ticket = ArmedPauseTicket;
    RetryWorker = std::thread([this, ticket] { RunAttempt(ticket); });
}

void DFile::HttpWorkBegin(const Handlers& handlers) {
    HasFinished = false;
    if (handlers.WorkBeginHandler)
        handlers.WorkBeginHandler(this);
}

void DFile::HttpWork(const Handlers& handlers, qint64 workCount) {
    CurrentSize = StartSize + workCount;
    if (handlers.WorkingHandler)
        handlers.WorkingHandler(this);
}

void DFile::CheckMD5(const TDownloadEvent& getResult) {
    const std::optional<QString> hex =
        SafeFileName ? MD5HexOfFile(FileName) : std::optional<QString>();
    if (!hex) {
        CheckMD5Result = false;
        HasFinished = false;
    } else {
        CheckMD5Result = hex->toLower() == FileMD5;
        if (!CheckMD5Result) {
            QFile::remove(FileName);
            HasFinished = false;
        }
    }
    if (getResult)
        getResult(this);
}
