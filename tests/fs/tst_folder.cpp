// The file layer's cases: one source, run natively and, cross-compiled, on
// Windows. Cases that only one system can express sit under #ifdef _WIN32.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "fs/folder.h"
#include "fstestsupport.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

// Readable values in failure reports.
namespace qlp::fs {

// The table is indexed by the enum's value, so it names errors correctly only while Error's
// enumerators run from 0 in this same order; e.g. int(Error::Exists) must be 2.
doctest::String toString(Error error)
{
    static const char *const kNames[] = {"None", "NotFound", "Exists", "NotRegular", "AccessDenied",
                                         "ReadOnly", "InUse", "DiskFull", "NoSafeRename", "Changed", "Misplaced",
                                         "IoError", "NameTooLong", "Other"};
    return kNames[int(error)];
}

} // namespace qlp::fs

template<>
struct doctest::StringMaker<std::optional<std::string>>
{
    static doctest::String convert(const std::optional<std::string> &value)
    {
        // The content is quoted, so an empty file shows as "" and stays distinct from a missing
        // one, which readFile reports as no value.
        return value ? ("\"" + *value + "\"").c_str() : "(no file)";
    }
};

namespace {

using namespace qlp::fs;
using qlp::fs::OpenFile; // not the Win32 function of that name
using fstest::Path;
using fstest::ScratchFolder;

// This opens the folder or ends the test case. The INFO text is printed only when the REQUIRE
// fails, and REQUIRE leaves the case, so every caller may use the result without checking it.
std::unique_ptr<Folder> openFolder(const Path &path)
{
    Failure why;
    auto folder = Folder::open(path, &why);
    INFO("opening the folder failed: " << toString(why.error) << " (" << why.code << ")");
    REQUIRE(folder);
    return folder;
}

struct Entry
{
    Name name;
    bool regular = true;
};

// The Listing is copied into plain entries by index; a failed list ends the test case, with the
// error and system code in the report.
std::vector<Entry> listed(const Folder &folder)
{
    Listing listing;
    const Failure why = folder.list(listing);
    INFO("listing failed: " << toString(why.error) << " (" << why.code << ")");
    REQUIRE(why.ok());
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < listing.size(); ++i)
        entries.push_back({listing.name(i), listing.regular(i)});
    return entries;
}

std::vector<Name> listedNames(const Folder &folder)
{
    std::vector<Name> names;
    for (const Entry &entry : listed(folder))
        names.push_back(entry.name);
    return names;
}

bool contains(const std::vector<Name> &names, const Name &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Renames the file that was opened, by its identity, as a run does (a file
// a share will not move while open is let go and moved by name).
Failure renameOpened(Folder &folder, std::unique_ptr<OpenFile> &file, const Name &from, const Name &to,
                     RenameMethod *used = nullptr)
{
    // The open file goes in by reference because rename may let it go; the method used is reported
    // only when the caller asks for it.
    const Renamed renamed = folder.rename(from, to, file);
    if (used)
        *used = renamed.method;
    return renamed.failure;
}

std::unique_ptr<OpenFile> openIn(const Folder &folder, const Name &name)
{
    Failure why;
    auto file = folder.openFile(name, &why);
    INFO("opening " << name << " failed: " << toString(why.error) << " (" << why.code << ")");
    REQUIRE(file);
    return file;
}

// Reads go on until read gives 0 or less, so an error ends the text the same way the end of the
// file does; e.g. 2993 bytes in chunks of 1000 take reads of 1000, 1000 and 993, then a last read
// of 0.
std::string readAll(OpenFile &file, std::int64_t chunk = 4096)
{
    std::string bytes;
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    for (std::int64_t got; (got = file.read(buffer.data(), chunk)) > 0;)
        bytes.append(buffer.data(), std::size_t(got));
    return bytes;
}

// ---------------------------------------------------------------- listing

enum class Kind { File, Hidden, System, HiddenSystem, ReadOnly, Subfolder };

// One entry to create, with whether the listing must show it; `what` names the row in failure
// reports.
struct ListingRow
{
    const char *what;
    Name name;
    Kind kind;
    bool listed;
};

// Every file gets one byte of content. Read-only is set first, and the Windows attributes added
// after it are OR'd in, so a read-only file stays read-only.
void make(const ScratchFolder &dir, const ListingRow &row)
{
    const Path path = dir / row.name;
    if (row.kind == Kind::Subfolder) {
        std::filesystem::create_directory(path);
        return;
    }
    fstest::writeFile(path, "x");
    if (row.kind == Kind::ReadOnly)
        fstest::makeReadOnly(path);
#ifdef _WIN32
    if (row.kind == Kind::Hidden || row.kind == Kind::HiddenSystem)
        fstest::addAttribute(path, fstest::Attribute::Hidden);
    if (row.kind == Kind::System || row.kind == Kind::HiddenSystem)
        fstest::addAttribute(path, fstest::Attribute::System);
#endif
}

TEST_CASE("listing keeps files and system files, leaves out hidden files, subfolders and private names")
{
    // The private-prefix name ending in .tmp must be listed on Windows, since only the .lock form
    // is private. On POSIX it would be left out as a dot name anyway, so the row is only telling
    // on Windows.
    const ListingRow rows[] = {
        {"a plain file", "plain.log", Kind::File, true},
#ifdef _WIN32
        {"hidden by attribute", "hidden.log", Kind::Hidden, false},
        {"system attribute", "system.log", Kind::System, true},
        {"hidden and system", "both.log", Kind::HiddenSystem, false},
        {"read-only attribute", "readonly.log", Kind::ReadOnly, true},
#else
        {"a dot name", ".hidden.log", Kind::File, false},
        {"read-only mode", "readonly.log", Kind::ReadOnly, true},
#endif
        {"a subfolder", "sub.log", Kind::Subfolder, false},
        {"an earlier version's lock", ".qlp-0123456789abcdef.lock", Kind::File, false},
#ifdef _WIN32
        {"a user's file with the private prefix", ".qlp-0123456789abcdef.tmp", Kind::File, true},
#endif
    };
    ScratchFolder dir;
    for (const ListingRow &row : rows)
        make(dir, row);
    auto folder = openFolder(dir.path());
    const auto entries = listed(*folder);
    std::vector<Name> names;
    for (const Entry &entry : entries)
        names.push_back(entry.name);
    for (const ListingRow &row : rows) {
        INFO("case: " << std::string(row.what));
        // Wine shows the files of its Unix folder whose names start with a
        // dot as hidden.
        const bool hiddenByWine = fstest::underWine() && row.name.native()[0] == '.';
        CHECK(contains(names, row.name) == (row.listed && !hiddenByWine));
    }
    // The rows leave out every subfolder, so whatever is listed must be marked regular.
    for (const Entry &entry : entries) {
        CAPTURE(entry.name);
        CHECK(entry.regular);
    }
}

TEST_CASE("a folder that is not there, or is a file, is not opened")
{
    ScratchFolder dir;
    fstest::writeFile(dir / "file.log", "x");
    // Every row, including a path that names a file and an empty path, must answer NotFound with a
    // nonzero system code.
    const struct
    {
        const char *what;
        Path path;
    } rows[] = {
        {"a missing folder", dir / "missing"},
        {"a folder inside a missing one", dir / "missing" / "deeper"},
        {"a file", dir / "file.log"},
        {"an empty path", Path()},
    };
    for (const auto &row : rows) {
        INFO("case: " << std::string(row.what));
        Failure why;
        CHECK_FALSE(Folder::open(row.path, &why));
        CHECK(why.error == Error::NotFound);
        CHECK(why.code != 0);
    }
}

// One Folder is listed twice, around a change made by name behind its back, so a listing kept from
// the first call would fail the second check.
TEST_CASE("each listing sees the folder as it is now")
{
    ScratchFolder dir;
    fstest::writeFile(dir / "first.log", "1");
    auto folder = openFolder(dir.path());
    CHECK(listedNames(*folder) == std::vector<Name>{"first.log"});
    fstest::writeFile(dir / "second.log", "2");
    std::filesystem::remove(dir / "first.log");
    CHECK(listedNames(*folder) == std::vector<Name>{"second.log"});
}

TEST_CASE("listing is in the order of the system's code units, whatever the script")
{
    // UTF-16 puts a surrogate pair (the emoji) before U+FF26; UTF-8 bytes put
    // it after.
    const Name zeta(u8"Zeta.log"), alpha(u8"alpha.log"), umlaut(u8"\u00c4rger.log"), kanji(u8"\u65e5\u672c.log"),
        wide(u8"\uff26ull.log"), emoji(u8"\U0001f600 smile.log");
    ScratchFolder dir;
    // The files are made in about the reverse of the expected order, so a listing in creation
    // order cannot pass by chance.
    for (const Name &name : {emoji, wide, kanji, umlaut, alpha, zeta})
        fstest::writeFile(dir / name, "x");
    auto folder = openFolder(dir.path());
#ifdef _WIN32
    // By code unit, 'Z' (0x5A) comes before 'a' (0x61), and both come before U+00C4 and U+65E5, so
    // case plays no part in the order; only the emoji and U+FF26 change places between the
    // systems.
    const std::vector<Name> expected{zeta, alpha, umlaut, kanji, emoji, wide};
#else
    const std::vector<Name> expected{zeta, alpha, umlaut, kanji, wide, emoji};
#endif
    CHECK(listedNames(*folder) == expected);
    // Opening the emoji name checks that a name with a surrogate pair reaches the file, not only
    // the listing.
    auto file = openIn(*folder, emoji);
    CHECK(readAll(*file) == "x");
}

TEST_CASE("listing sorts names that agree on their first bytes by the rest")
{
    // Names alike up to and past the 8th and 16th byte, prefixes of one
    // another, and a name of exactly 16 bytes.
    const std::vector<Name> names{"KST-12-6-2_Log_2023.txt", "KST-12-6-2_Log_2023.log", "KST-12-6-2_Log_2",
                                  "KST-12-6-2_Log_", "KST-12-6-2_Log_20", "KST-12-6-1_Log_2023.txt",
                                  "KST-12-7", "KST-12-6", "KST-12-6-", "K", "log_000010.dat", "log_000009.dat",
                                  "log_0000100.dat", "log_00001.dat"};
    ScratchFolder dir;
    for (const Name &name : names)
        fstest::writeFile(dir / name, "x");
    // The expectation is a plain lexicographic sort of the system strings. A prefix sorts first,
    // so "KST-12-6" comes before "KST-12-6-". Digits sort as text, so "log_00001.dat" comes before
    // "log_000010.dat", because '.' (0x2E) is below '0' (0x30).
    std::vector<Name> expected = names;
    std::sort(expected.begin(), expected.end(),
              [](const Name &a, const Name &b) { return a.native() < b.native(); });
    auto folder = openFolder(dir.path());
    CHECK(listedNames(*folder) == expected);
}

TEST_CASE("a folder deeper than 260 characters is listed, read and renamed, in the plain and the long form")
{
    ScratchFolder dir;
    Path deep = dir.path();
    for (const char *part : {"first", "second", "third"}) {
        // Each part is a word, 90 dashes and a non-ASCII letter, 96 or 97 characters, so three
        // parts pass 260 characters whatever the temp folder is. The u8 literal is char8_t under
        // C++20, hence the cast for std::string.
        deep /= std::string(part) + std::string(90, '-') + reinterpret_cast<const char *>(u8"\u00fc");
        std::filesystem::create_directory(deep);
    }
    REQUIRE(fstest::plainForm(deep).native().size() > 260);
    fstest::writeFile(deep / "a.log", "deep");
    // The same folder is reached in the form a user types and in the prefixed form, and on Windows
    // also with forward slashes.
    std::vector<Path> forms{fstest::plainForm(deep), deep};
#ifdef _WIN32
    std::wstring slashes = fstest::plainForm(deep).native();
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    forms.emplace_back(slashes);
#endif
    Name current = "a.log";
    for (const Path &form : forms) {
        CAPTURE(form);
        auto folder = openFolder(form);
        CHECK(listedNames(*folder) == std::vector<Name>{current});
        auto file = openIn(*folder, current);
        CHECK(readAll(*file) == "deep");
        // Each form renames the file to the other name, so the name alternates between a.log and
        // b.log, and each pass must find the file under the name the previous pass left.
        const Name next = current == "a.log" ? "b.log" : "a.log";
        CHECK(renameOpened(*folder, file, current, next).error == Error::None);
        CHECK(fstest::readFile(deep / next) == "deep");
        current = next;
    }
}

TEST_CASE("the folder stays the one opened when its path comes to name another")
{
    if (fstest::underWine()) {
        MESSAGE("not checked under Wine: it resolves names in a renamed folder by the folder's old path");
        return;
    }
    ScratchFolder dir;
    std::filesystem::create_directory(dir / "logs");
    fstest::writeFile(dir / "logs" / "old.log", "old");
    auto folder = openFolder(dir / "logs");
    const FileId id = folder->id();
    // The opened folder is moved and a new folder takes its path, so anything that resolves by
    // path would now see new.log.
    std::filesystem::rename(dir / "logs", dir / "moved");
    std::filesystem::create_directory(dir / "logs");
    fstest::writeFile(dir / "logs" / "new.log", "new");

    CHECK(folder->id() == id);
    // A fresh open of the same path reaches the new folder, which shows that the path now names
    // another folder.
    CHECK(openFolder(dir / "logs")->id() != id);
    CHECK(listedNames(*folder) == std::vector<Name>{"old.log"});
    auto file = openIn(*folder, "old.log");
    CHECK(renameOpened(*folder, file, "old.log", "kept.log").error == Error::None);
    // The rename lands in the moved folder, where the open Folder really is, and nothing appears
    // under the old path.
    CHECK(fstest::readFile(dir / "moved" / "kept.log") == "old");
    CHECK_FALSE(fstest::exists(dir / "logs" / "kept.log"));
}

#ifndef _WIN32
TEST_CASE("special files are told apart in the listing")
{
    ScratchFolder dir;
    REQUIRE(::mkfifo((dir / "pipe").c_str(), 0600) == 0);
    fstest::writeFile(dir / "target.log", "x");
    std::filesystem::create_symlink("target.log", dir / "link.log");
    std::filesystem::create_symlink("nowhere.log", dir / "dangling.log");
    auto folder = openFolder(dir.path());
    const struct
    {
        Name name;
        bool regular;
    } expected[] = {{"dangling.log", false}, {"link.log", true}, {"pipe", false}, {"target.log", true}};
    const auto entries = listed(*folder);
    REQUIRE(entries.size() == std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        CAPTURE(entries[i].name);
        CHECK(entries[i].name == expected[i].name);
        CHECK(entries[i].regular == expected[i].regular);
    }
}

TEST_CASE("a name that is not UTF-8 is listed, read and renamed as it is")
{
    ScratchFolder dir;
    // The name is built through std::string, so its bytes go into the path unconverted and must
    // survive listing, opening and renaming byte for byte.
    const Name odd(std::string("log-\xff\xfe.txt"));
    fstest::writeFile(dir / odd, "odd");
    auto folder = openFolder(dir.path());
    CHECK(listedNames(*folder) == std::vector<Name>{odd});
    auto file = openIn(*folder, odd);
    CHECK(readAll(*file) == "odd");
    CHECK(renameOpened(*folder, file, odd, "plain.txt").error == Error::None);
    CHECK(fstest::readFile(dir / "plain.txt") == "odd");
}
#endif

// ---------------------------------------------------------------- reading

TEST_CASE("reading gives at most what was asked, to the end, and again after a rewind")
{
    // 3000 bytes of a repeating alphabet, so 1000-byte and 64-byte chunks take several reads. 3000
    // is not a multiple of 64, so the last read after the rewind is short: 3000 − 46·64 = 56.
    std::string content;
    for (int i = 0; i < 3000; ++i)
        content += char('a' + i % 26);
    ScratchFolder dir;
    fstest::writeFile(dir / "log.txt", content);
    fstest::writeFile(dir / "other.txt", content);
    auto folder = openFolder(dir.path());
    auto file = openIn(*folder, "log.txt");

    char head[7];
    REQUIRE(file->read(head, 7) == 7);
    CHECK(std::string(head, 7) == content.substr(0, 7));
    CHECK(readAll(*file, 1000) == content.substr(7));
    // At the end, read gives 0, and rewind must return to the first byte for the whole text to
    // come back.
    CHECK(file->read(head, 7) == 0);
    REQUIRE(file->rewind());
    CHECK(readAll(*file, 64) == content);

    const auto state = file->state();
    REQUIRE(state);
    CHECK(state->size == std::int64_t(content.size()));
    CHECK(state->regular);
    // A second open of the same name must report the same identity, and a file with the same
    // content a different one, so the id does not follow from content.
    CHECK(openIn(*folder, "log.txt")->state()->id == state->id);
    CHECK(openIn(*folder, "other.txt")->state()->id != state->id);
}

TEST_CASE("a file another program is writing can be read, and what it adds shows")
{
    ScratchFolder dir;
    // The writer keeps the file open throughout, sharing reading but not writing, as a running
    // logger does.
    fstest::Writer writer(dir / "live.log", false);
    REQUIRE(writer.isOpen());
    REQUIRE(writer.write("first\n"));
    auto folder = openFolder(dir.path());
    auto file = openIn(*folder, "live.log");
    CHECK(readAll(*file) == "first\n");
    REQUIRE(writer.write("second\n"));
    // The second read goes on from where the first stopped, so only the added line comes back; the
    // size then counts both lines, 6 + 7 = 13 bytes.
    CHECK(readAll(*file) == "second\n");
    CHECK(file->state()->size == 13);
}

#ifdef _WIN32
TEST_CASE("a file another program holds without sharing is in use, and nothing is read")
{
    ScratchFolder dir;
    fstest::writeFile(dir / "locked.log", "x");
    // The holder shares nothing, so opening the file must fail with InUse instead of reading it.
    fstest::Holder holder(dir / "locked.log", true);
    REQUIRE(holder.isHolding());
    auto folder = openFolder(dir.path());
    Failure why;
    CHECK_FALSE(folder->openFile("locked.log", &why));
    CHECK(why.error == Error::InUse);
}
#else
TEST_CASE("a file another program has locked is still read: locks here only bind those who ask")
{
    ScratchFolder dir;
    fstest::writeFile(dir / "locked.log", "x");
    // flock is advisory: an open that does not ask for the lock is not stopped by it.
    fstest::Holder holder(dir / "locked.log", true);
    REQUIRE(holder.isHolding());
    auto folder = openFolder(dir.path());
    CHECK(readAll(*openIn(*folder, "locked.log")) == "x");
}
#endif

// `followLinks` is passed to openFile; an `expected` of None means the open must succeed.
struct RefusedOpenRow
{
    const char *what;
    Name name;
    bool followLinks;
    Error expected;
};

TEST_CASE("only ordinary files are opened")
{
    ScratchFolder dir;
    std::filesystem::create_directory(dir / "sub");
#ifndef _WIN32
    REQUIRE(::mkfifo((dir / "pipe").c_str(), 0600) == 0); // nobody writes: opening it must not wait
    fstest::writeFile(dir / "target.log", "x");
    std::filesystem::create_symlink("target.log", dir / "link.log");
#endif
    // Following links, the POSIX side leaves folders and pipes to the
    // listing, which never offers them as files: a system call less for
    // every file read.
    const RefusedOpenRow rows[] = {
        {"a missing name", "missing.log", true, Error::NotFound},
        {"a subfolder", "sub", false, Error::NotRegular},
#ifdef _WIN32
        {"a subfolder, following links", "sub", true, Error::NotRegular},
#else
        {"a pipe", "pipe", false, Error::NotRegular},
        {"a link, not followed", "link.log", false, Error::NotRegular},
        {"a link, followed", "link.log", true, Error::None},
#endif
    };
    auto folder = openFolder(dir.path());
    for (const RefusedOpenRow &row : rows) {
        INFO("case: " << std::string(row.what));
        Failure why;
        const auto file = folder->openFile(row.name, &why, row.followLinks);
        CHECK(why.error == row.expected);
        CHECK(bool(file) == (row.expected == Error::None));
    }
}

// --------------------------------------------------------------- renaming

using Files = std::vector<std::pair<Name, std::optional<std::string>>>;

// One rename case. `before` shapes the folder before the file is opened and `meanwhile` shapes it
// after, `to` is the new name, and `after` lists names with their expected content, where no value
// means the name must be absent.
struct RenameRow
{
    const char *what;
    std::function<void(const ScratchFolder &)> before;    // before the file is opened
    std::function<void(const ScratchFolder &)> meanwhile; // between opening and renaming
    Name to;
    std::vector<Error> accepted; // empty: any failure
    Files after;
    const char *notUnderWine = nullptr; // why Wine differs from Windows here
};

const std::string kOriginal = "original log\n";

// Each name is checked by reading it back; a missing file reads as no value, so absent names are
// checked the same way as content.
void checkFiles(const ScratchFolder &dir, const Files &files)
{
    for (const auto &[name, content] : files) {
        CAPTURE(name);
        CHECK(fstest::readFile(dir / name) == content);
    }
}

TEST_CASE("a rename never replaces a file and acts only on the file that was opened")
{
    const auto none = [](const ScratchFolder &) {};
    const auto takeTarget = [](const ScratchFolder &dir) { fstest::writeFile(dir / "to.log", "other"); };
    const auto moveAway = [](const ScratchFolder &dir) {
        std::filesystem::create_directory(dir / "aside");
        std::filesystem::rename(dir / "from.log", dir / "aside" / "from.log");
    };
    // The opened file is moved aside and a new file is put under its name, so the name now leads
    // to a different file with different content.
    const auto replace = [&](const ScratchFolder &dir) {
        moveAway(dir);
        fstest::writeFile(dir / "from.log", "impostor");
    };
    const auto remove = [](const ScratchFolder &dir) { std::filesystem::remove(dir / "from.log"); };
    const auto subfolder = [](const ScratchFolder &dir) { std::filesystem::create_directory(dir / "sub"); };

    // Where a row accepts both NotFound and Changed, either answer must leave the same files
    // behind; the subfolder row accepts any failure.
    const RenameRow rows[] = {
        {"nothing in the way", none, none, "to.log", {Error::None}, {{"from.log", {}}, {"to.log", kOriginal}}},
        {"the new name is taken", takeTarget, none, "to.log", {Error::Exists},
         {{"from.log", kOriginal}, {"to.log", "other"}}},
        {"the new name appears just before", none, takeTarget, "to.log", {Error::Exists},
         {{"from.log", kOriginal}, {"to.log", "other"}}},
        {"the source was moved away", none, moveAway, "to.log", {Error::NotFound, Error::Changed},
         {{"from.log", {}}, {"to.log", {}}, {Path("aside") / "from.log", kOriginal}}},
        {"the source was deleted", none, remove, "to.log", {Error::NotFound, Error::Changed},
         {{"from.log", {}}, {"to.log", {}}},
         "a file deleted while open keeps its name, opens anew and is not marked as pending deletion"},
        {"another file was put under the name", none, replace, "to.log", {Error::Changed},
         {{"from.log", "impostor"}, {"to.log", {}}, {Path("aside") / "from.log", kOriginal}}},
        {"the new name points into a subfolder", subfolder, none, Path("sub") / "to.log", {},
         {{"from.log", kOriginal}, {Path("sub") / "to.log", {}}}},
    };
    for (const RenameRow &row : rows) {
        INFO("case: " << std::string(row.what));
        if (row.notUnderWine && fstest::underWine()) {
            MESSAGE("not checked under Wine: " << std::string(row.notUnderWine));
            continue;
        }
        // Each row gets a fresh folder, so no row sees another's leftovers.
        ScratchFolder dir;
        fstest::writeFile(dir / "from.log", kOriginal);
        row.before(dir);
        auto folder = openFolder(dir.path());
        Error result;
        // Every renameOpened call overwrites this; the start value is one that neither branch
        // below expects.
        RenameMethod used = RenameMethod::Placeholder;
        std::optional<FileState> opened;
        {
            auto file = openIn(*folder, "from.log");
            // The state is taken before `meanwhile` runs, so this is the identity of the file that
            // was opened, whatever the name holds later.
            opened = file->state();
            row.meanwhile(dir);
            result = renameOpened(*folder, file, "from.log", row.to, &used).error;
        }
        if (row.accepted.empty()) {
            CHECK(result != Error::None);
        } else {
            INFO("result: " << toString(result));
            CHECK(std::find(row.accepted.begin(), row.accepted.end(), result) != row.accepted.end());
        }
        checkFiles(dir, row.after);
        if (result == Error::None) {
            // The same file under its new name, renamed in one step.
            CHECK(openIn(*folder, row.to)->state()->id == opened->id);
            CHECK(folder->flush().ok());
#ifdef _WIN32
            // Windows must move the file in one call; POSIX may also link the new name and then
            // unlink the old one.
            CHECK(used == RenameMethod::Move);
#else
            CHECK((used == RenameMethod::Move || used == RenameMethod::LinkUnlink));
#endif
        } else {
            // A failed rename must report that no method was used.
            CHECK(used == RenameMethod::None);
        }
    }
}

#ifdef _WIN32
// A logger that lets its file be renamed writes on into it; one that does not
// (most do not) keeps its file's name, and the rename says it is in use.
TEST_CASE("a file open for writing elsewhere is renamed only when its writer allows it")
{
    // In each row the file is renamed while the writer's handle stays open, and the writer then
    // appends, which shows which name its handle still reaches.
    const struct
    {
        const char *what;
        bool shareDelete;
        Error expected;
        Files after;
    } rows[] = {
        {"the writer shares deletion", true, Error::None,
         {{"from.log", {}}, {"to.log", kOriginal + "later\n"}}},
        {"the writer does not share deletion", false, Error::InUse,
         {{"from.log", kOriginal + "later\n"}, {"to.log", {}}}},
    };
    for (const auto &row : rows) {
        INFO("case: " << std::string(row.what));
        ScratchFolder dir;
        fstest::Writer writer(dir / "from.log", row.shareDelete);
        REQUIRE(writer.write(kOriginal));
        auto folder = openFolder(dir.path());
        {
            auto file = openIn(*folder, "from.log");
            CHECK(renameOpened(*folder, file, "from.log", "to.log").error == row.expected);
        }
        REQUIRE(writer.write("later\n"));
        checkFiles(dir, row.after);
    }
}
#else
TEST_CASE("a file open for writing elsewhere is renamed, and its writer writes on into it")
{
    ScratchFolder dir;
    // On POSIX the rename goes through whatever the writer shares, and the appended line lands in
    // to.log because the descriptor follows the file, not its name.
    fstest::Writer writer(dir / "from.log", false);
    REQUIRE(writer.write(kOriginal));
    auto folder = openFolder(dir.path());
    {
        auto file = openIn(*folder, "from.log");
        CHECK(renameOpened(*folder, file, "from.log", "to.log").error == Error::None);
    }
    REQUIRE(writer.write("later\n"));
    checkFiles(dir, {{"from.log", {}}, {"to.log", kOriginal + "later\n"}});
}
#endif

TEST_CASE("a read-only file is renamed and stays read-only")
{
    ScratchFolder dir;
    fstest::writeFile(dir / "from.log", kOriginal);
    // The file is made read-only by the system's own means, the attribute on Windows and the mode
    // bits elsewhere, and the rename must keep that.
    fstest::makeReadOnly(dir / "from.log");
    auto folder = openFolder(dir.path());
    {
        auto file = openIn(*folder, "from.log");
        CHECK(renameOpened(*folder, file, "from.log", "to.log").error == Error::None);
    }
    checkFiles(dir, {{"from.log", {}}, {"to.log", kOriginal}});
    CHECK(fstest::isReadOnly(dir / "to.log"));
}

#ifndef _WIN32
TEST_CASE("in a read-only folder nothing is renamed")
{
    ScratchFolder dir;
    fstest::writeFile(dir / "from.log", kOriginal);
    // Read-only to everyone, and still open to everyone: the user the case
    // runs as must reach the file, or nothing it tries says anything.
    using std::filesystem::perms;
    // The folder is r-x for everyone: it can be reached and listed, but nobody bound by the mode
    // may add or remove names in it.
    std::filesystem::permissions(dir.path(), perms::owner_read | perms::owner_exec | perms::group_read
                                                 | perms::group_exec | perms::others_read | perms::others_exec);
    // The rename as the user it applies to: the answer, or 250 where the
    // folder or the file did not open.
    const auto renameHere = [&dir]() -> int {
        const auto folder = Folder::open(dir.path());
        auto file = folder ? folder->openFile("from.log", nullptr, false) : nullptr;
        if (!file)
            return 250;
        return int(renameOpened(*folder, file, "from.log", "to.log").error);
    };
    int answer = 0;
    // A user who cannot write to the folder is already bound by the mode, so the case runs in this
    // process; otherwise the child runs it as the unprivileged user.
    if (::access(dir.path().c_str(), W_OK) != 0) {
        answer = renameHere();
    } else {
        // This user may write to any folder (root, as CI runs): the case runs
        // as one the mode applies to.
        std::string why;
        answer = fstest::runUnprivileged(renameHere, why);
        INFO("the case could not run as user " << fstest::kUnprivilegedId << ": " << why);
        // A negative answer means the child never ran the rename as that user, and the INFO above
        // says why.
        REQUIRE(answer >= 0);
    }
    INFO("the rename answered " << answer);
    CHECK(answer != 250);
    // Either error counts, since what matters is that the missing write permission stopped the
    // rename; the files must stay as they were.
    CHECK((answer == int(Error::AccessDenied) || answer == int(Error::ReadOnly)));
    checkFiles(dir, {{"from.log", kOriginal}, {"to.log", {}}});
}
#endif

// ------------------------------------------------------- duplicates, leftovers

TEST_CASE("only the exact private pattern is private")
{
    // Only the first row is private: a leading dot, lowercase, exactly sixteen hex digits and the
    // .lock ending. Uppercase digits, fifteen or seventeen digits, a non-hex letter, another
    // ending and a missing dot each make the name the user's.
    const struct
    {
        Name name;
        bool isPrivate;
    } rows[] = {
        {".qlp-0123456789abcdef.lock", true},
        {".qlp-0123456789ABCDEF.lock", false},
        {".qlp-0123456789abcde.lock", false},
        {".qlp-0123456789abcdef0.lock", false},
        {".qlp-0123456789abcdeg.lock", false},
        {".qlp-0123456789abcdef.tmp", false},
        {".qlp-0123456789abcdef.old-a.log", false},
        {".qlp-0123456789abcdef.lock.bak", false},
        {".qlp-notours.lock", false},
        {"qlp-0123456789abcdef.lock", false},
    };
    for (const auto &row : rows) {
        INFO("name: " << row.name.string());
        CHECK(isPrivateName(row.name) == row.isPrivate);
    }
}

TEST_CASE("a second name of the file under the new name is the user's, and stays")
{
    ScratchFolder dir;
    fstest::writeFile(dir / "a.log", kOriginal);
    // new.txt is a second name of the same file, so the no-replace rename onto it must refuse even
    // though both names reach one file, and both names must keep their content.
    std::filesystem::create_hard_link(dir / "a.log", dir / "new.txt");
    auto folder = openFolder(dir.path());
    auto file = openIn(*folder, "a.log");

    const Error error = renameOpened(*folder, file, "a.log", "new.txt").error;
    if (fstest::underWine())
        MESSAGE("the answer is not checked under Wine: it takes a no-replace rename onto another name of the "
                "same file for done, where Windows answers that the name exists; both names must stay all the same");
    else
        CHECK(error == Error::Exists);

    CHECK(fstest::readFile(dir / "a.log") == kOriginal);
    CHECK(fstest::readFile(dir / "new.txt") == kOriginal);
}

TEST_CASE("names that differ only in case are one where the file system says so")
{
    ScratchFolder dir;
    fstest::writeFile(dir / "TESTLog 2017.txt", kOriginal);
    auto folder = openFolder(dir.path());
    // The folder is listed once before the question. The expectation follows the test systems'
    // usual file systems: case-insensitive on Windows, case-sensitive elsewhere.
    listed(*folder);
#ifdef _WIN32
    CHECK(folder->ignoresCase());
#else
    CHECK(!folder->ignoresCase());
#endif
}

#ifndef _WIN32
} // namespace

#include "fs/runrecord.h"

#include <fcntl.h>
#include <sys/file.h>

namespace {

// The user's state folder, where runs keep their records, inside a scratch
// folder for the time of a test.
class StateHome
{
public:
    // XDG_STATE_HOME points at the scratch folder for this object's lifetime, and the records
    // folder is created inside it. m_home is built before this body runs, so its path exists, and
    // the earlier value is kept to be restored, or the variable is unset if there was none.
    StateHome()
    {
        const char *before = ::getenv("XDG_STATE_HOME");
        if (before)
            m_before = before;
        ::setenv("XDG_STATE_HOME", m_home.path().c_str(), 1);
        std::filesystem::create_directories(runrecord::folder());
    }
    ~StateHome()
    {
        if (m_before)
            ::setenv("XDG_STATE_HOME", m_before->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    // Every entry of the records folder, used to check that nothing was written there.
    std::vector<Path> records() const
    {
        std::vector<Path> found;
        for (const auto &entry : std::filesystem::directory_iterator(runrecord::folder()))
            found.push_back(entry.path());
        return found;
    }

private:
    ScratchFolder m_home;
    std::optional<std::string> m_before;
};

// Device and inode come from lstat, so a link yields its own identity, not its target's.
FileId idOf(const Path &path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// A record as a run cut short leaves it, in the user's state folder.
Path writeRecord(const Path &renamed, const std::string &token, const std::vector<std::string> &entries)
{
    // The header names the folder the run renamed in, with that folder's identity and the run's
    // token; the entries follow as given, and the record is stored under the token's name in the
    // records folder.
    std::string record = runrecord::header(renamed, idOf(renamed), token);
    for (const std::string &entry : entries)
        record += entry;
    const Path path = runrecord::folder() / (token + ".run");
    fstest::writeFile(path, record);
    return path;
}

TEST_CASE("healing removes only what a dead run provably made, each still as it made it")
{
    enum class Run { Dead, Held, OtherFolder };
    const struct
    {
        const char *what;
        Run run;
        // How many entries healLeftovers must remove in that row.
        int cleared;
    } rows[] = {
        {"a run that died", Run::Dead, 3},
        {"a run still running", Run::Held, 0},
        {"a run on another folder", Run::OtherFolder, 0},
    };
    for (const auto &row : rows) {
        INFO("case: " << std::string(row.what));
        StateHome home;
        ScratchFolder dir;
        ScratchFolder elsewhere;
        const std::string token = runrecord::newToken();
        const std::string otherToken = runrecord::newToken();
        REQUIRE(runrecord::isToken(token));
        const std::string text = runrecord::placeholderText(token);
        // What the run made, still as it made it.
        std::filesystem::create_symlink(runrecord::placeholderLink(token), dir / "link placeholder.txt");
        fstest::writeFile(dir / "file placeholder.txt", text);
        fstest::writeFile(dir / "first.log", kOriginal);
        std::filesystem::create_hard_link(dir / "first.log", dir / "second name.txt");
        // Names it recorded that now hold something else, which stays.
        fstest::writeFile(dir / "renamed log.txt", kOriginal);
        fstest::writeFile(dir / "text and more.txt", text + "more");
        fstest::writeFile(dir / "another run's.txt", runrecord::placeholderText(otherToken));
        std::filesystem::create_symlink("renamed log.txt", dir / "a user's link.txt");
        // This file holds the run's own text but has no entry, so it is never touched.
        fstest::writeFile(dir / "not recorded.txt", text);
        // The record names "Empty.txt", which on a case-sensitive system is neither of these two
        // empty files.
        fstest::writeFile(dir / "empty.txt", "");
        fstest::writeFile(dir / "EMPTY.TXT", "");
        fstest::writeFile(dir / "closed.txt", text);
        fstest::writeFile(dir / "other.log", kOriginal);
        fstest::writeFile(dir / "a user's link of it.txt", kOriginal);
        std::filesystem::create_hard_link(dir / "other.log", dir / "relinked.txt");
        // The record also names a missing file, one outside the folder, and closed.txt followed by
        // a closed entry. The last two linked entries no longer match: one name is a separate
        // file, and the other is a real second name of other.log recorded with first.log's
        // identity.
        const Path record = writeRecord(
            row.run == Run::OtherFolder ? elsewhere.path() : dir.path(), token,
            {runrecord::reservedEntry("link placeholder.txt"), runrecord::reservedEntry("file placeholder.txt"),
             runrecord::linkedEntry("second name.txt", "first.log", idOf(dir / "first.log")),
             runrecord::reservedEntry("renamed log.txt"), runrecord::reservedEntry("text and more.txt"),
             runrecord::reservedEntry("another run's.txt"), runrecord::reservedEntry("a user's link.txt"),
             runrecord::reservedEntry("missing.txt"), runrecord::reservedEntry("../outside.txt"),
             runrecord::reservedEntry("empty.txt"), runrecord::reservedEntry("Empty.txt"),
             runrecord::reservedEntry("closed.txt"), runrecord::closedEntry("closed.txt"),
             // A second name whose file is no longer the one recorded.
             runrecord::linkedEntry("a user's link of it.txt", "other.log", idOf(dir / "other.log")),
             runrecord::linkedEntry("relinked.txt", "other.log", idOf(dir / "first.log"))});
        // The holder takes the record's lock for the whole heal, which marks the run as still
        // running; the optional keeps it alive to the end of the row.
        std::optional<fstest::Holder> holder;
        if (row.run == Run::Held)
            REQUIRE(holder.emplace(record).isHolding());
        auto folder = openFolder(dir.path());

        CHECK(folder->healLeftovers() == row.cleared);

        const bool cleared = row.run == Run::Dead;
        CHECK(std::filesystem::is_symlink(dir / "link placeholder.txt") != cleared);
        CHECK(fstest::exists(dir / "file placeholder.txt") != cleared);
        CHECK(fstest::exists(dir / "second name.txt") != cleared);
        // Even the dead run's record stays: "empty.txt" may be a placeholder
        // it made and could not mark, and this record (written without the
        // run's start) cannot prove it.
        CHECK(fstest::exists(record));
        CHECK(fstest::readFile(dir / "first.log") == kOriginal);
        CHECK(fstest::readFile(dir / "renamed log.txt") == kOriginal);
        CHECK(fstest::readFile(dir / "text and more.txt") == text + "more");
        CHECK(fstest::readFile(dir / "another run's.txt") == runrecord::placeholderText(otherToken));
        CHECK(std::filesystem::is_symlink(dir / "a user's link.txt"));
        CHECK(fstest::readFile(dir / "not recorded.txt") == text);
        CHECK(fstest::readFile(dir / "empty.txt") == std::string());
        CHECK(fstest::readFile(dir / "EMPTY.TXT") == std::string());
        CHECK(fstest::readFile(dir / "closed.txt") == text);
        CHECK(fstest::readFile(dir / "a user's link of it.txt") == kOriginal);
        CHECK(fstest::readFile(dir / "relinked.txt") == kOriginal);
    }
}

TEST_CASE("no file in the folder can claim to be a record of ours")
{
    // Every file here sits in the folder being healed, not in the records folder, so none of them
    // may be read as a record.
    StateHome home;
    ScratchFolder dir;
    const std::string token = runrecord::newToken();
    const std::string text = runrecord::placeholderText(token);
    fstest::writeFile(dir / "placeholder.txt", text);
    fstest::writeFile(dir / "empty.txt", "");
    // A record in our format, and locks of an earlier version, with or
    // without a header, put in the folder itself.
    std::string record = runrecord::header(dir.path(), idOf(dir.path()), token) + runrecord::reservedEntry("placeholder.txt")
                       + runrecord::reservedEntry("empty.txt");
    // A record in the current format, under the name the records folder would give it, but placed
    // in the healed folder instead.
    fstest::writeFile(dir / (token + ".run"), record);
    fstest::writeFile(dir / ".qlp-0123456789abcdef.lock", "");
    // An old-style lock with a header and an entry that names empty.txt; it must not cause any
    // removal and must itself stay.
    fstest::writeFile(dir / ".qlp-fedcba9876543210.lock",
                      std::string("QuorbelLogParser rename run: the names below hold placeholders of this run.\n") + '\0'
                          + "+empty.txt" + '\0');
    auto folder = openFolder(dir.path());

    CHECK(folder->healLeftovers() == 0);

    CHECK(fstest::readFile(dir / "placeholder.txt") == text);
    CHECK(fstest::readFile(dir / "empty.txt") == std::string());
    CHECK(fstest::readFile(dir / (token + ".run")) == record);
    CHECK(fstest::readFile(dir / ".qlp-0123456789abcdef.lock") == std::string());
    CHECK(fstest::exists(dir / ".qlp-fedcba9876543210.lock"));
    // Nothing was written to the records folder either.
    CHECK(home.records().empty());
}
#endif

} // namespace
