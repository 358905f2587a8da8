// Which paths name documents of the job, and how paths are put together.
//
// The job's documents lie below one folder, <job root>DOCUMENT\. The listing that names them is
// text from another program, and a line of it may be anything: a path of another tree, a relative
// path, half of a file name that held a line break. Only a full path below that folder is taken
// as a document, and the run opens it exactly as it is written.
#pragma once

#include <string>
#include <string_view>

// Compares two texts without regard to case, the way the file system compares names.
using FoldedEqual = bool (*)(std::u16string_view, std::u16string_view);

// dir and name with exactly one separator between them, whatever separators dir ends with.
std::u16string JoinPath(std::u16string_view dir, std::u16string_view name);

// The folder of the job's documents, <job root>DOCUMENT\, with its trailing separator.
std::u16string DocumentRootOf(std::u16string_view job_root);

// Whether a line of the listing names a document: a full path that begins with document_root
// (which ends with a separator) and goes on with one or more names, none of them empty, "." or
// "..", and none holding a character that no file name can hold (a control character, a slash, a
// colon, which would name a stream of another file, or a wildcard).
bool IsDocumentPath(std::u16string_view line, std::u16string_view document_root, FoldedEqual equal);

// Whether path is full: a drive letter, a colon and a separator, or a UNC or extended-length
// path (two separators first). Any other path would be resolved against the current folder.
bool IsFullPath(std::u16string_view path);

// The path without the \\?\ or \\?\UNC\ prefix of the extended-length form.
std::u16string PlainPath(std::u16string_view path);

// Whether path is folder or lies below it. Both are full paths, in either form.
bool LiesWithin(std::u16string_view path, std::u16string_view folder, FoldedEqual equal);

// The folder that holds path: everything before its last separator.
std::u16string_view FolderOf(std::u16string_view path);

// Whether the last name of path (its own long name, as the listing writes it) ends in ".htm",
// in any case: the documents of the job are those names only. The interpreter's "*.HTM" also
// matches names through their 8.3 aliases where a volume makes them ("x.html", "x.htm~",
// "notes.htmlong"), and a name that ends in a dot or a blank ("doble.htm.") is another file
// than the one without; none of these is a document.
bool HasDocumentName(std::u16string_view path);
