// The Windows side of uOwnerOnlyFile.h (uOwnerOnlyFilePosix.cpp holds the POSIX side).
#include "uOwnerOnlyFile.h"

#include "uWinApi.h"

#include <QByteArray>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sddl.h>

namespace vorn {
namespace {

// "D:P(A;;FA;;;<the user's SID>)": full access for this process's user alone, with a
// protected list that takes nothing from the folder. Empty when the user is unknown.
QString OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), Qt::Uninitialized);
    QString descriptor;
    wchar_t* sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        descriptor = QStringLiteral("D:P(A;;FA;;;%1)").arg(QString::fromWCharArray(sid));
        LocalFree(sid);
    }
    CloseHandle(token);
    return descriptor;
}

bool FailWith(DWORD code, QString* error) {
    *error = SystemMessage(code);
    return false;
}

} // namespace

bool CreateOwnerOnly(QFile& file, QString* error) {
    // Qt's own owner-only permissions on Windows still let the group and everyone read the
    // attributes, and its list takes the folder's entries: the file is made here with the
    // owner's list from the start, then handed to the QFile.
    const QString descriptor = OwnerOnlyDescriptor();
    PSECURITY_DESCRIPTOR security = nullptr;
    if (descriptor.isEmpty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                    reinterpret_cast<const wchar_t*>(descriptor.utf16()),
                                    SDDL_REVISION_1, &security, nullptr))
        return FailWith(GetLastError(), error);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = security;
    attributes.bInheritHandle = FALSE;
    const std::wstring native = LongPathW(file.fileName());
    HANDLE handle = CreateFileW(native.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD created = GetLastError();
    LocalFree(security);
    if (handle == INVALID_HANDLE_VALUE)
        return FailWith(created, error);
    // A C runtime descriptor in binary mode (no _O_TEXT): the bytes go out as they are.
    // The QFile closes it, and with it the handle.
    const int fd = _open_osfhandle(intptr_t(handle), _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(native.c_str());
        return FailWith(ERROR_TOO_MANY_OPEN_FILES, error);
    }
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        _close(fd);
        DeleteFileW(native.c_str());
        return false;
    }
    return true;
}

bool SyncToDisk(QFile& file, QString* error) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return FlushFileBuffers(handle) || FailWith(GetLastError(), error);
}

} // namespace vorn
