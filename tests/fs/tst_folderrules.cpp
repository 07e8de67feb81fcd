// The rules both systems' folders share, on their own: no file is touched.
#include <doctest.h>

#include "fs/folder_p.h"

#ifndef _WIN32
#include "fs/posixcalls.h"
#include "fs/runrecord.h"
#endif

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace qlp::fs;

namespace {

// Every state is on device 7 with the given number. The defaults (size 10, time 1000) let a row
// change one field at a time: stateOf(1, 11) differs from stateOf(1) only in its size.
FileState stateOf(std::uint64_t index, std::int64_t size = 10, std::int64_t modifiedNs = 1000)
{
    return {{7, index}, size, modifiedNs, true};
}

} // namespace

TEST_CASE("a listing is in the order of its names' code units, however alike the names")
{
    using Unit = Name::value_type;
    struct Shape
    {
        const char *what;
        Name::string_type prefix; // every name starts with it
        int varying; // characters after the prefix
        int alphabet; // how many values each of them takes, from '0' up or all
    };
    // An alphabet of 0 means any unit value. "nothing" has no varying characters, so every name is
    // the empty prefix: the map keeps one, and the listing holds one name whatever the count.
    const Shape shapes[] = {
        {"nothing", {}, 0, 1},
        {"digits after a common prefix, as a logger numbers its files", Name("log_").native(), 6, 10},
        {"alike past the 16th character", Name("KST-12-6-2_Log_2023-05-").native(), 4, 3},
        {"short names of any character, prefixes of one another", {}, 3, 0},
        {"any character over 16", {}, 20, 0},
    };
    // A fixed seed gives the same names on every run, so a failure can be run again as it was.
    std::mt19937 random(7);
    for (const Shape &shape : shapes) {
        // One name, a pair, and many. With 500 names, repeats are dropped below.
        for (const std::size_t count : {std::size_t(1), std::size_t(2), std::size_t(500)}) {
            INFO("names: " << std::string(shape.what));
            CAPTURE(count);
            // A folder holds each name once; every other one is no regular file.
            std::map<Name::string_type, bool> regular;
            Listing listing;
            for (std::size_t i = 0; i < count; ++i) {
                Name::string_type name = shape.prefix;
                // With an alphabet, every name has exactly `varying` characters after the prefix.
                // Without one, the length runs from 0 to varying, so with varying 3 some names are
                // prefixes of others.
                const int length = shape.alphabet ? shape.varying : int(random() % (shape.varying + 1));
                for (int c = 0; c < length; ++c) {
                    // Over the whole range of a unit where any goes: bytes
                    // above 0x7f on POSIX, surrogates and more on Windows.
                    const auto any = 1 + random() % ((1u << (8 * sizeof(Unit))) - 1);
                    // With an alphabet of 3, the units are '0', '1' and '2'.
                    name += Unit(shape.alphabet ? '0' + random() % shape.alphabet : any);
                }
                // The second member of emplace's result is false for a name already made. The
                // listing then gets each name once, with the regular flag the map kept for it.
                if (regular.emplace(name, i % 2 == 0).second)
                    listing.add(name, i % 2 == 0);
            }
            // The checks below compare positions after sorting against the map's order, which
            // comes from comparing code units.
            listing.sort();
            REQUIRE(listing.size() == regular.size());
            auto expected = regular.begin(); // a map keeps its keys in order
            for (std::size_t i = 0; i < listing.size(); ++i, ++expected) {
                CHECK(Name::string_type(listing.nativeName(i)) == expected->first);
                CHECK(listing.regular(i) == expected->second);
                CHECK(listing.contains(expected->first));
            }
            CHECK_FALSE(listing.contains(shape.prefix + Unit('~') + Unit('~')));
        }
    }
}

// Each row differs from the held file in one field: number, size, time or device.
TEST_CASE("a file held open is the one under a name only with the same number, size and time")
{
    const FileState held = stateOf(1);
    struct Row
    {
        const char *what;
        FileState named;
        bool same;
    };
    const Row rows[] = {
        {"the same file", stateOf(1), true},
        {"another number", stateOf(2), false},
        // A file made anew under a number just freed, as ntfs-3g gives it.
        {"the number reused, another size", stateOf(1, 11), false},
        {"the number reused, another time", stateOf(1, 10, 2000), false},
        {"another device", {{8, 1}, 10, 1000, true}, false},
    };
    for (const Row &row : rows) {
        CAPTURE(row.what);
        CHECK(detail::isSameFile(held, row.named) == row.same);
    }
    // expectFile is given only an id, so here only device and number decide. Number 2 against the
    // held number 1 gives Changed.
    CHECK(detail::expectFile(stateOf(1), held.id).ok());
    CHECK(detail::expectFile(stateOf(2), held.id).error == Error::Changed);
}

// settleMove gets what a look after the move saw (nullopt when the look failed), the id expected,
// a call that moves the file back, and an out-parameter for the state seen. The move back is tried
// only when another file was seen. If it works the result is Changed, and if not it is Misplaced.
TEST_CASE("after a move, a file that is not the one expected goes back, or is named misplaced")
{
    const FileId expected{7, 1};
    struct Row
    {
        const char *what;
        std::optional<FileState> moved;
        bool backWorks;
        Error result;
        int backCalls;
        std::uint64_t seenIndex;
    };
    const Row rows[] = {
        {"the expected file", stateOf(1), true, Error::None, 0, 1},
        // A look that fails tells nothing against the move the call reported.
        {"nothing to look at", std::nullopt, true, Error::None, 0, 0},
        {"another file, put back", stateOf(2), true, Error::Changed, 1, 2},
        {"another file, its old name taken meanwhile", stateOf(2), false, Error::Misplaced, 1, 2},
    };
    for (const Row &row : rows) {
        CAPTURE(row.what);
        int calls = 0;
        // Zeroed first, so an index of 0 in the nullopt row shows settleMove wrote nothing there.
        FileState seen{};
        // The lambda stands in for the move back: it counts its calls and answers as the row says.
        const Failure result = detail::settleMove(row.moved, expected, [&] {
            ++calls;
            return row.backWorks;
        }, seen);
        CHECK(result.error == row.result);
        CHECK(calls == row.backCalls);
        CHECK(seen.id.index == row.seenIndex);
    }
}

// Names are compared after foldCase. Until fill is called, isListed answers false. claim answers
// false for a name taken by the listing or by an earlier claim, and otherwise takes it. release
// frees one spelling.
TEST_CASE("a name spelt in any case by a listed or claimed name is taken")
{
    detail::CaselessNames names;
    CHECK_FALSE(names.isListed());
    // Two files whose names differ only in case, as a file system that
    // tells case apart may hold.
    Listing listing;
    // The first two names fold to the same name. The third checks that case is ignored in the
    // extension too.
    for (const Name name : {"testlog 2017.03.05_14-02-09.txt", "TESTLOG 2017.03.05_14-02-09.TXT", "Other.txt"})
        listing.add(name.native(), true);
    names.fill(listing);
    CHECK(names.isListed());
    // This differs from both listed spellings only in case, so it is taken.
    CHECK_FALSE(names.claim("TESTLog 2017.03.05_14-02-09.txt"));
    CHECK_FALSE(names.claim("other.TXT"));
    CHECK(names.claim("TESTLog 2020.01.01_00-00-00.txt"));
    // Claimed by this run, a name is taken for the next claim too.
    CHECK_FALSE(names.claim("testlog 2020.01.01_00-00-00.TXT"));
    names.release("TESTLog 2020.01.01_00-00-00.txt");
    CHECK(names.claim("TESTLog 2020.01.01_00-00-00.txt"));
    // Both spellings of a name must go before it is free.
    names.release("testlog 2017.03.05_14-02-09.txt");
    CHECK_FALSE(names.claim("TESTLog 2017.03.05_14-02-09.txt"));
    names.release("TESTLOG 2017.03.05_14-02-09.TXT");
    CHECK(names.claim("TESTLog 2017.03.05_14-02-09.txt"));
    // Letters outside ASCII are left as they are.
    CHECK(detail::foldCase(Name("ÄB.txt").native()) == Name("Äb.txt").native());
}

// patiently calls the function again while it answers IoError, and returns at once on None or
// NotFound. On POSIX its pauses go through calls().pause, which the test replaces so that it adds
// up the milliseconds instead.
TEST_CASE("a folder that answers a read or write error is asked again for a while, and nothing else is")
{
#ifndef _WIN32
    // The waits are counted, not waited.
    auto &calls = qlp::fs::posix::calls();
    // It is static so the captureless lambda below can reach it. It is set to 0 here because a
    // static keeps its value from one run of the test to the next.
    static unsigned waited;
    waited = 0;
    calls.pause = [](unsigned milliseconds) { waited += milliseconds; };
#endif
    struct Row
    {
        const char *what;
        std::vector<Error> answers; // the last one is repeated
        Error result;
        int attempts;
    };
    const std::vector<Row> rows = {
        {"found at once", {Error::None}, Error::None, 1},
        {"back after two errors", {Error::IoError, Error::IoError, Error::None}, Error::None, 3},
        {"missing is final", {Error::NotFound}, Error::NotFound, 1},
        {"missing after an error", {Error::IoError, Error::NotFound}, Error::NotFound, 2},
#ifndef _WIN32
        {"never back", {Error::IoError}, Error::IoError, 9},
#endif
    };
    for (const Row &row : rows) {
        CAPTURE(row.what);
        int attempts = 0;
        const Failure result = detail::patiently([&] {
            // The index stops at the last answer, so a short list repeats its end. For {IoError,
            // NotFound}, attempt 0 sees IoError and every later attempt sees NotFound.
            const Error answer = row.answers[std::min<std::size_t>(std::size_t(attempts), row.answers.size() - 1)];
            ++attempts;
            return Failure{answer, 0};
        });
        CHECK(result.error == row.result);
        CHECK(attempts == row.attempts);
    }
#ifndef _WIN32
    // About seven seconds in all for a folder that never comes back.
    CHECK(waited >= 5000);
    CHECK(waited <= 10000);
    // Undoes the replacement set above, so it cannot reach later tests.
    calls.pause.reset();
#endif
}

#ifndef _WIN32
// A record is a header naming the folder path, folder id and run token, followed by entries. parse
// returns nothing for text that is not such a record. Otherwise it lists the names still open,
// each decided by its last entry.
TEST_CASE("a run's record is read back as written, and only a record of ours is read")
{
    const std::string token = runrecord::newToken();
    REQUIRE(runrecord::isToken(token));
    const FileId folderId{3, 42};
    const std::string head = runrecord::header("/logs", folderId, token);

    // a.txt is reserved, then closed, so it is gone. Closing a name never opened adds nothing.
    // b.txt and c.txt stay open, in the order their entries came.
    SUBCASE("the last word on each name counts")
    {
        std::string text = head;
        text += runrecord::reservedEntry("a.txt");
        text += runrecord::linkedEntry("b.txt", "b old.txt", {3, 9});
        text += runrecord::reservedEntry("c.txt");
        text += runrecord::closedEntry("a.txt");
        text += runrecord::closedEntry("never made.txt");
        const auto record = runrecord::parse(text);
        REQUIRE(record);
        CHECK(record->folderPath == "/logs");
        CHECK(record->folderId == folderId);
        CHECK(record->token == token);
        REQUIRE(record->open.size() == 2);
        CHECK(record->open[0].kind == runrecord::Kind::Linked);
        CHECK(record->open[0].name == "b.txt");
        CHECK(record->open[0].from == "b old.txt");
        CHECK(record->open[0].id == FileId{3, 9});
        CHECK(record->open[1].kind == runrecord::Kind::Placeholder);
        CHECK(record->open[1].name == "c.txt");
    }
    SUBCASE("an entry cut short by a kill is no entry")
    {
        std::string text = head + runrecord::reservedEntry("a.txt");
        const std::string linked = runrecord::linkedEntry("b.txt", "b old.txt", {3, 9});
        // The linked entry is cut just after its first '\0', as a write stopped partway would
        // leave it. Only the complete a.txt entry is read.
        text += linked.substr(0, linked.find('\0') + 1);
        const auto record = runrecord::parse(text);
        REQUIRE(record);
        REQUIRE(record->open.size() == 1);
        CHECK(record->open[0].name == "a.txt");
    }
    SUBCASE("what is not a record of ours is not read")
    {
        // Rejected in turn: a changed first character of the title, a token with its first
        // character dropped and 'G' appended, a token one character short, a header missing its
        // last character, empty text, and a title line with nothing after it.
        std::string otherTitle = head;
        otherTitle[0] = 'q';
        const std::string badToken = runrecord::header("/logs", folderId, token.substr(1) + "G");
        const std::string shortToken = runrecord::header("/logs", folderId, token.substr(1));
        for (const std::string &text : {otherTitle, badToken, shortToken, head.substr(0, head.size() - 1),
                                        std::string(), std::string("QuorbelLogParser rename record 1")}) {
            CAPTURE(text.size());
            CHECK_FALSE(runrecord::parse(text));
        }
    }
}
#endif
