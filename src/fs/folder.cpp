#include "folder.h"

#include <string>

namespace qlp::fs {

namespace {

constexpr std::string_view kPrivatePrefix = ".qlp-";
constexpr std::size_t kUniqueDigits = 16;
constexpr std::string_view kLockSuffix = ".lock";

} // namespace

bool isPrivateName(const Name &name)
{
    // Compared as native text: the name may be bytes or UTF-16.
    const auto &text = name.native();
    if (text.size() != kPrivatePrefix.size() + kUniqueDigits + kLockSuffix.size())
        return false;
    for (std::size_t i = 0; i < kPrivatePrefix.size(); ++i) {
        if (text[i] != Name::value_type(kPrivatePrefix[i]))
            return false;
    }
    for (std::size_t i = kPrivatePrefix.size(); i < kPrivatePrefix.size() + kUniqueDigits; ++i) {
        const auto c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    for (std::size_t i = 0; i < kLockSuffix.size(); ++i) {
        if (text[kPrivatePrefix.size() + kUniqueDigits + i] != Name::value_type(kLockSuffix[i]))
            return false;
    }
    return true;
}

Failure renameIfStill(Folder &folder, const Name &from, const Name &to, const FileId &expected, RenameMethod *used,
                      FileState *renamed)
{
    Failure why;
    const auto file = folder.openFile(from, &why, false);
    if (!file)
        return why;
    const auto state = file->state();
    if (!state)
        return {Error::IoError, 0};
    if (state->id != expected)
        return {Error::Changed, 0};
    return folder.rename(from, to, *file, used, renamed);
}

} // namespace qlp::fs
