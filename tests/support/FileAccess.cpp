// What the tests ask of the file system that differs between systems.
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QDir>

#include <windows.h>

#include <aclapi.h>

#include <string>
#else
#include <unistd.h>
#endif

namespace vorn::test {

#ifdef Q_OS_WIN
// Windows keeps the access list a file was made with: protected (nothing from the folder)
// and one entry, for the user. Wine keeps none and shows one made from the Unix mode bits,
// with an entry for the system itself: there every entry must allow the user or the
// system, and nobody else.
bool IsOwnerOnly(const QString& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray user(qsizetype(size), '\0');
    const bool known = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!known)
        return false;
    const PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(QDir::toNativeSeparators(path).toStdWString().c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool wine = vorn::test::UnderWine();
    bool ownerOnly = dacl && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                     (wine || ((control & SE_DACL_PROTECTED) && dacl->AceCount == 1));
    for (DWORD i = 0; ownerOnly && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ownerOnly = GetAce(dacl, i, &ace);
        if (!ownerOnly || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue; // an entry that denies takes nothing away from the owner-only rule
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        ownerOnly = EqualSid(sid, self) || (wine && IsWellKnownSid(sid, WinLocalSystemSid));
    }
    LocalFree(descriptor);
    return ownerOnly;
}
#else
bool IsOwnerOnly(const QString& path) {
    const QFileInfo info(path);
    return info.exists() &&
           (info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                  QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther)) ==
               QFile::Permissions();
}
#endif

bool MakeSymlink(const QString& target, const QString& at) {
#ifdef Q_OS_WIN
    const std::wstring from = QDir::toNativeSeparators(at).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    const DWORD folder = QFileInfo(target).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Wine 8 answers yes and makes nothing: only a reparse point at the path counts.
    const DWORD attributes =
        CreateSymbolicLinkW(from.c_str(), to.c_str(),
                            folder | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
            ? GetFileAttributesW(from.c_str())
            : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, at);
#endif
}

bool MakeHardLink(const QString& target, const QString& at) {
#ifdef Q_OS_WIN
    const std::wstring from = QDir::toNativeSeparators(at).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    return CreateHardLinkW(from.c_str(), to.c_str(), nullptr) != 0;
#else
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
#endif
}

} // namespace vorn::test
