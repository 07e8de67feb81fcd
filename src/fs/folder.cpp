#include "folder.h"

#include <algorithm>
#include <array>
#include <utility>
#include <string>
#include <type_traits>

namespace qlp::fs {

namespace {

constexpr std::string_view kPrivatePrefix = ".qlp-";
constexpr std::size_t kUniqueDigits = 16;
constexpr std::string_view kLockSuffix = ".lock";

} // namespace

void Listing::clear()
{
    m_names.clear();
    m_items.clear();
}

void Listing::reserve(std::size_t count, std::size_t units)
{
    m_items.reserve(count);
    m_names.reserve(units);
}

void Listing::add(NameView name, bool regular)
{
    Item item;
    item.offset = std::uint32_t(m_names.size());
    item.length = std::uint32_t(name.size());
    item.regular = regular ? 1 : 0;
    m_names.append(name);
    m_items.push_back(item);
}

void Listing::sort()
{
    // Sorted on keys of the names' first 16 bytes by their bytes, least
    // significant first, skipping the bytes all names share (a folder of
    // logs differs in a few digits): a handful of linear passes instead of
    // a comparison sort. Names that agree on their first 16 bytes are then
    // compared in full.
    using Unit = std::make_unsigned_t<Name::value_type>;
    constexpr std::size_t kPerWord = sizeof(std::uint64_t) / sizeof(Unit);
    struct Keyed
    {
        std::uint64_t head = 0;
        std::uint64_t rest = 0;
        std::uint32_t index = 0;
    };
    const std::size_t count = m_items.size();
    std::vector<Keyed> keyed(count);
    // How many keys have each value of each of the 16 bytes: byte 0 is the
    // lowest of `rest`, byte 15 the highest of `head`.
    std::vector<std::array<std::uint32_t, 256>> counts(16);
    for (std::size_t i = 0; i < count; ++i) {
        const NameView name = nativeName(i);
        Keyed &key = keyed[i];
        key.index = std::uint32_t(i);
        for (std::size_t u = 0; u < 2 * kPerWord; ++u) {
            const std::uint64_t unit = u < name.size() ? Unit(name[u]) : 0;
            std::uint64_t &word = u < kPerWord ? key.head : key.rest;
            word = (word << (8 * sizeof(Unit))) | unit;
        }
        for (int byte = 0; byte < 16; ++byte)
            ++counts[byte][(byte < 8 ? key.rest >> (8 * byte) : key.head >> (8 * (byte - 8))) & 0xff];
    }
    std::vector<Keyed> moved(count);
    for (int byte = 0; byte < 16; ++byte) {
        std::array<std::uint32_t, 256> &at = counts[byte];
        if (std::find(at.begin(), at.end(), std::uint32_t(count)) != at.end())
            continue; // every key has the same byte here
        std::uint32_t start = 0;
        for (std::uint32_t &slot : at)
            start += std::exchange(slot, start);
        for (const Keyed &key : keyed)
            moved[at[(byte < 8 ? key.rest >> (8 * byte) : key.head >> (8 * (byte - 8))) & 0xff]++] = key;
        keyed.swap(moved);
    }
    const auto sameKey = [](const Keyed &a, const Keyed &b) { return a.head == b.head && a.rest == b.rest; };
    for (auto first = keyed.begin(); first != keyed.end();) {
        auto last = first + 1;
        while (last != keyed.end() && sameKey(*first, *last))
            ++last;
        if (last - first > 1) {
            std::sort(first, last, [this](const Keyed &a, const Keyed &b) {
                return nativeName(a.index) < nativeName(b.index);
            });
        }
        first = last;
    }
    std::vector<Item> items;
    items.reserve(count);
    for (const Keyed &key : keyed)
        items.push_back(m_items[key.index]);
    m_items = std::move(items);
}

bool Listing::contains(NameView name) const
{
    std::size_t low = 0;
    std::size_t high = m_items.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (nativeName(middle) < name)
            low = middle + 1;
        else
            high = middle;
    }
    return low < m_items.size() && nativeName(low) == name;
}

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

} // namespace qlp::fs
