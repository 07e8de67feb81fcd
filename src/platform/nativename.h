#pragma once

#include "fs/folder.h"

#include <QString>

// A name as the window shows it, and as the file system knows it. On POSIX
// a name that is not valid in the file system's encoding is shown with
// replacement characters; its own bytes travel beside it.
qlp::fs::Name toNativeName(const QString &name);
QString fromNativeName(qlp::fs::Listing::NameView name);
inline QString fromNativeName(const qlp::fs::Name &name)
{
    return fromNativeName(qlp::fs::Listing::NameView(name.native()));
}
