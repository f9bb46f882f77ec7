// Path utilities: conforming and joining paths, splitting them into parts, creating directory
// chains, finding a free file name, wildcard matching and directory listings.
#pragma once

#include "SString.h"

#include <vector>

// Paths use "/" as separator; a backslash is accepted on input and turned into "/" by
// ConformPath, which every function here that builds a path applies to its result. Paths are
// plain bytes: no encoding is assumed and comparisons are byte-wise and case-sensitive unless
// stated. Nothing here keeps state, prints or reports errors: a failing system call counts as
// "does not exist", "not created" or "nothing found".
namespace ZodavaRidi
{
// Turns every backslash into "/" and collapses each run of slashes into one, except that a
// leading "//" (a network share) and the "//" of a scheme (a colon before it and no "/" before
// that) are kept. Nothing else changes: "." and ".." stay, a trailing "/" stays.
//   ConformPath("a\\b\\\\c")        == "a/b/c"
//   ConformPath("////a//b")         == "//a/b"
//   ConformPath("C://x")            == "C:/x"       (a drive letter is not a scheme)
//   ConformPath("res://pack//x")    == "res://pack/x"
//   ConformPath("x/y://z")          == "x/y:/z"     (a "/" before the colon: no scheme)
SString ConformPath(const SString& strPath);

// ConformPath(a + "/" + b).  JoinPaths("", "x") == "/x";  JoinPaths("dir/", "/file") == "dir/file"
SString JoinPaths(const SString& strFirst, const SString& strSecond);

// ConformPath(a + "/" + b + "/" + c [+ "/" + d if d is not empty] [+ "/" + e if e is not empty]).
// The third segment is joined even when empty: JoinPaths("a", "b", "") == "a/b/".
SString JoinPaths(const SString& strFirst, const SString& strSecond, const SString& strThird,
                  const SString& strFourth = SString(), const SString& strFifth = SString());

// The current working directory, however long it is. When it cannot be read at all (it was
// removed, or a parent is not searchable) the result is ".", which still names the working
// directory for every relative use, so a path joined to it never silently turns absolute.
SString GetCurrentDirectoryPath();

// True if the path begins with "/" once conformed (a leading backslash counts).
bool IsRootedPath(const SString& strPath);

// The path relative to the base directory when it lies below it (compared ignoring ASCII case),
// with its leading slashes removed; otherwise the conformed path. The base must match whole
// path components: the base "/srv/game" does not strip "/srv/gamedata/x".
//   StripBaseDirectory("/srv/Game", "/srv/game/mods/x") == "mods/x"
SString StripBaseDirectory(const SString& strBaseDirectory, const SString& strPath);

// Splits at the last occurrence of the delimiter and returns true; without one (or with an
// empty delimiter) the left part is empty, the right part is the whole text, and the result is
// false. Either out pointer may be null, and may point at the text itself.
//   SplitAtLast("a.b.c", ".", &l, &r)  -> true,  l == "a.b", r == "c"
//   SplitAtLast("abc", ".", &l, &r)    -> false, l == "",    r == "abc"
bool SplitAtLast(const SString& strText, const SString& strDelimiter, SString* pstrLeft = nullptr,
                 SString* pstrRight = nullptr);

// SplitAtLast at ".": "archive.tar.gz" gives "archive.tar" and "gz".
bool SplitFileExtension(const SString& strFileName, SString* pstrName = nullptr,
                        SString* pstrExtension = nullptr);

// Conforms the path and splits it at its last "/". The directory has no trailing "/".
//   "/a/b/c.txt" -> "/a/b" and "c.txt";  "/c.txt" -> "" and "c.txt";  "c.txt" -> "" and "c.txt"
void SplitPath(const SString& strPath, SString* pstrDirectory = nullptr, SString* pstrFileName = nullptr);
SString GetDirectoryPart(const SString& strPath);
SString GetFileNamePart(const SString& strPath);

// The text after / before the last "." anywhere in the text, also inside a directory name:
// GetExtensionPart("dir.d/file") == "d/file". Without a ".", GetExtensionPart gives the whole
// text and GetPartBeforeExtension the empty string.
SString GetExtensionPart(const SString& strText);
SString GetPartBeforeExtension(const SString& strText);

// Creates (mode 0775) the missing directories leading to the last component, which is taken
// as a file name and never created: "x/y/file" and "x/y/" both end with "x/y" existing, "x/y"
// creates only "x". Failures are ignored.
void EnsureDirectoryExists(const SString& strPath);

// Creates the directory and any missing parents; true if it exists afterwards.
bool MakeDirectory(const SString& strPath);

// The conformed path if nothing exists there, else the first free numbered variant:
// "logs/server.log" -> "logs/server_1.log", "logs/server_2.log", ...; "data" -> "data_1", ...
SString FindFreePath(const SString& strPath);

// "*" matches any run of characters (also none), "?" exactly one, every other character itself
// (case-sensitive). Takes at most (text length x pattern length) steps. Both arguments must be
// non-null; a null one is a caller error and ends the process.
//   WildcardMatch("*.txt", ".txt") == true;  WildcardMatch("a?c", "ac") == false;  WildcardMatch("*", "") ==
//   true
bool WildcardMatch(const char* szPattern, const char* szText);

// The bare names of the entries of a directory that match a wildcard, e.g. "logs/*.log", or
// every entry for "logs/". The argument is split at its last "/": without any "/" the directory
// part is empty and the root directory is read. "." and ".." are never listed. A symbolic link
// is listed as a file (it is not followed to decide the kind). Unsorted, the order is the
// order the system delivers; sorted by date, oldest modification first (ties in read order,
// entries whose time cannot be read first). A directory that cannot be opened gives an empty list.
std::vector<SString> ListDirectoryEntries(const SString& strPathWithPattern, bool bIncludeFiles = true,
                                          bool bIncludeDirectories = true, bool bSortByDate = false);

// Shortens a resource path for messages: turns backslashes into "/" and returns the text after
// the first of the markers "/resources/", "/resource-cache/unzipped/",
// "/http-client-files-no-client-cache/" and "/dozidudize/" that occurs (tried in this order, so
// "/resources/" wins over an earlier "/dozidudize/"). Otherwise a path beginning with "..." loses
// everything up to its first "/". Null counts as the empty string.
//   "mods/dozidudize/resources/admin/meta.xml" -> "admin/meta.xml";  ".../x/y" -> "x/y"
SString ShortenPathForDisplay(const char* szPath);
} // namespace ZodavaRidi
