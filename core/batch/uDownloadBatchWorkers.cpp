// The batch's workers: its jobs go to the pool, their results come back to the owner's
// thread as queued calls, and the front end hears when no thread could be made.
#include "uDownloadBatch.h"

#include <QObject>

#include <utility>

void TDownloadBatch::Post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

void TDownloadBatch::RunWorker(TBatchJob kind, vorn::WorkerPool::Job job) {
    memoryWritten_ = false; // a job may complete, check or delete a file
    ++busyWorkers_;
    const bool hasWorker = workers_.Run([this, kind, job = std::move(job)](bool run) {
        if (run && options_.JobStarting)
            options_.JobStarting(kind);
        job(run);
        // Without a listener the owner need not be woken (between small files that is
        // once a file).
        if (--busyWorkers_ == 0 && events_.Idle)
            Post([this] {
                if (!IsBusy() && events_.Idle)
                    events_.Idle();
            });
    });
    // The system gave no thread at all: the job keeps its place in the queue, and the
    // pool asks for a worker again one spacing later.
    if (!hasWorker && !poolKick_->IsActive())
        poolKick_->Start(options_.StartSpacing);
    if (!hasWorker)
        NoteNoThread(true);
}

void TDownloadBatch::NoteNoThread(bool waiting) {
    if (noThread_ == waiting)
        return;
    noThread_ = waiting;
    if (events_.NoThread)
        events_.NoThread(waiting);
}
