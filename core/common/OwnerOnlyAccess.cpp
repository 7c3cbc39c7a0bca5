/*
 * On Windows, builds a one-entry access list that gives the process's user full access and applies
 * it as a protected list, so the folder passes nothing down. Elsewhere, sets the owner read and
 * write bits through Qt.
 */
#include "core/common/OwnerOnlyAccess.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QDir>

#include <memory>
#include <vector>

#include <windows.h>
#include <aclapi.h>

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
struct LocalFreer {
    void operator()(void *p) const { LocalFree(p); }
};

} // namespace

bool restrictToOwner(const QString &path)
{
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
        return false;
    const std::unique_ptr<void, HandleCloser> token(rawToken);
    DWORD size = 0;
    // This first call only asks for the buffer size and returns no data. Its result is ignored,
    // and a size still 0 afterwards refuses the token below.
    GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    if (size == 0 || !GetTokenInformation(rawToken, TokenUser, user.data(), size, &size))
        return false;

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // The SID points into the user buffer, so that buffer must outlive SetEntriesInAclW.
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    PACL rawAcl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &rawAcl) != ERROR_SUCCESS)
        return false;
    // SetEntriesInAclW hands back an access list that must be freed with LocalFree, which happens
    // here when the function returns.
    const std::unique_ptr<void, LocalFreer> acl(rawAcl);
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // PROTECTED_DACL_SECURITY_INFORMATION keeps the parent folder's inheritable entries out of the
    // file's list.
    return SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, rawAcl, nullptr) == ERROR_SUCCESS;
}

#else

bool restrictToOwner(const QString &path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

#endif
