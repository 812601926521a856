// A batch against a loopback publisher, for the suites that run whole batches: the server,
// an empty folder to save into, the batch's options and events, short time-outs.
#pragma once

#include "LoopbackServer.h"
#include "support/TestSupport.h"
#include "uDownloadBatch.h"
#include "uServerConfig.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace vorn::test {

class BatchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
        options.SaveFolder = dir.filePath("save") + "/";
        options.ListUrl = server.BaseUrl() + DownloadListPath;
        SetReadTimeout(std::chrono::seconds(2));
    }
    // The batch goes first: its workers may still use what the suite's events capture.
    void TearDown() override { batch.reset(); }

    // Every task connects within 2 s and waits `read` at most for each read.
    void SetReadTimeout(std::chrono::milliseconds read) {
        options.ConfigureTask = [read](DFile& task) {
            HttpSettings s;
            s.ConnectTimeout = std::chrono::seconds(2);
            s.ReadTimeout = read;
            task.SetHttpSettings(s);
        };
    }

    // What the batch saved under `name`.
    QByteArray Saved(const QByteArray& name) const {
        return ReadFile(options.SaveFolder + QString::fromUtf8(name));
    }

    LoopbackServer server;
    QTemporaryDir dir;
    TBatchOptions options;
    TBatchEvents events;
    std::unique_ptr<TDownloadBatch> batch;
};

} // namespace vorn::test
