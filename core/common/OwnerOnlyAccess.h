#pragma once

#include <QString>

// Makes a file readable and writable by the current user alone: mode 0600 on
// Unix; on Windows an access list that names that user only and inherits
// nothing from the folder (so neither other users nor the administrators'
// groups the profile folder lists can read it). Returns false where the file
// system keeps no permissions (FAT, some network shares): the file is then
// as private as the folder it is in.
bool restrictToOwner(const QString &path);
