#include "folder.h"

#include <random>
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

Name newPrivateName()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kPrivatePrefix);
    for (std::uint64_t bits = generator(), i = 0; i < kUniqueDigits; ++i, bits >>= 4)
        name += kHex[bits & 15];
    return Name(name + std::string(kLockSuffix));
}

std::string lockHeader()
{
    // Ends in a NUL like every name recorded after it.
    return std::string("QuorbelLogParser rename run: the names below hold placeholders of this run.\n") + '\0';
}

std::string placeholderSignature(const Name &lock)
{
    return "QuorbelLogParser: this name is reserved for a file being renamed. Run: " + lock.string() + "\n";
}

} // namespace qlp::fs
