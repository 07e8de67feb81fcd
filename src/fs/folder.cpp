#include "folder.h"

#include <random>
#include <string>

namespace qlp::fs {

namespace {

// Both kinds of leftover start with this: hidden from every listing.
constexpr std::string_view kTemporaryPrefix = ".qlp-";

} // namespace

bool isTemporaryName(const Name &name)
{
    const auto text = name.native();
    return text.size() > kTemporaryPrefix.size()
        && std::equal(kTemporaryPrefix.begin(), kTemporaryPrefix.end(), text.begin());
}

Name newTemporaryName(const Name &original)
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string unique;
    for (std::uint64_t bits = generator(), i = 0; i < 16; ++i, bits >>= 4)
        unique += kHex[bits & 15];
    Name name = std::string(kTemporaryPrefix) + unique;
    if (original.empty())
        return name += ".tmp";
    // The original's name comes along, so that a run that was interrupted
    // can give it back.
    name += ".old-";
    name += original;
    return name;
}

std::optional<Name> originalOfSetAside(const Name &name)
{
    const auto text = name.native();
    constexpr std::size_t kMarker = kTemporaryPrefix.size() + 16;
    static const decltype(text) kOld = Name(".old-").native();
    if (!isTemporaryName(name) || text.size() <= kMarker + kOld.size()
        || text.compare(kMarker, kOld.size(), kOld) != 0)
        return std::nullopt;
    return Name(text.substr(kMarker + kOld.size()));
}

} // namespace qlp::fs
