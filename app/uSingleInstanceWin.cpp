#include "uSingleInstance.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <sddl.h>

#include <iterator>
#include <string>
#include <vector>

namespace vorn {

namespace {

// The user's security id as text ("S-1-5-21-..."), or empty where it cannot be read.
QString UserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    QString sid;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* text = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                     &text)) {
            sid = QString::fromWCharArray(text);
            ::LocalFree(text);
        }
    }
    ::CloseHandle(token);
    return sid;
}

// The user's name where the security id cannot be read.
QString UserName() {
    wchar_t name[257] = {};
    DWORD size = DWORD(std::size(name));
    return ::GetUserNameW(name, &size) ? QString::fromWCharArray(name) : QString();
}

} // namespace

// A mutex of the session ("Local\"): its existence is the guard, no one waits on it. The
// system closes a dead process's handles, and the mutex goes with the last one.
struct SingleInstance::Guard {
    ~Guard() {
        if (Mutex)
            ::CloseHandle(Mutex);
    }
    std::wstring Name;
    HANDLE Mutex = nullptr;
};

SingleInstance::SingleInstance(const QString& name) : guard_(std::make_unique<Guard>()) {
    // The user in the name keeps users of one session apart (a program run as another
    // user); a backslash would be read as a namespace.
    QString user = UserSid();
    if (user.isEmpty())
        user = UserName();
    QString full = QStringLiteral("%1-%2").arg(name, user);
    full.replace(QLatin1Char('\\'), QLatin1Char('_'));
    guard_->Name = (QStringLiteral("Local\\") + full).toStdWString();
}

SingleInstance::~SingleInstance() = default;
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;

bool SingleInstance::Acquire() {
    if (guard_->Mutex)
        return true;
    ::SetLastError(ERROR_SUCCESS);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, guard_->Name.c_str());
    const DWORD error = ::GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex); // another copy made it: this one must not keep it alive
        return false;
    }
    if (mutex) {
        guard_->Mutex = mutex;
        return true;
    }
    // A mutex of that name that this process may not open exists all the same; any other
    // failure says nothing about other copies.
    return error != ERROR_ACCESS_DENIED;
}

} // namespace vorn
