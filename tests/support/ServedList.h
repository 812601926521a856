// A publisher for the tests: files served from a loopback server and named on its list
// page, as the downloaders read it.
#pragma once

#include "LoopbackServer.h"
#include "support/TestSupport.h"
#include "uServerConfig.h"

#include <QByteArray>
#include <QList>

#include <utility>
#include <vector>

namespace vorn::test {

// Serves `files` (name, bytes) under /dl/ and lists them in order, each with its digest,
// or a wrong one for the names in `badDigest`.
inline void PublishFiles(LoopbackServer& server,
                         const std::vector<std::pair<QByteArray, QByteArray>>& files,
                         const QList<QByteArray>& badDigest = {}) {
    QByteArray list;
    for (const auto& [name, content] : files) {
        server.SetContent("/dl/" + name, content);
        list += (server.BaseUrl() + "/dl/").toUtf8() + name + ";" +
                (badDigest.contains(name) ? QByteArray(32, '0') : Md5Of(content).toUtf8()) + "|";
    }
    list.chop(1);
    server.SetContent(DownloadListPath, list, "text/html; charset=utf-8");
}

} // namespace vorn::test
