// Cleaning and splitting of text and probing of files, for the readers of text input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <istream>
#include <string>
#include <vector>

// 1 when the file opens for reading (mode "r"), else 0. Creates nothing.
int file_exists(const char* path);
// True when an input file stream can open the file.
bool isFileAcccessible(const std::string& path);

// True when the path names a regular file (symbolic links followed). The text readers read only
// those: a device or a pipe (/dev/zero, /dev/urandom, a FIFO) has no end and no line structure.
bool IsRegularFile(const char* path);

// No line of a text input the program reads is this long: a longer one marks a malformed file
// (or one without line ends) and ends the read rather than growing one string without bound.
// False, after the lines "ERROR\n<path> is not a regular file.\n" on standard output, when the path
// exists but names no regular file; a missing file passes (opening it reports it).
bool TextFileAccepted(const char* path);

// fopen(path, "r") for a file TextFileAccepted takes, after a UTF-8 byte-order mark at its start;
// null (after its message) for one it refuses.
std::FILE* OpenTextFileForReading(const char* path);

inline constexpr size_t kMaxTextLineLength = size_t(1) << 20;

// One line of `in` without its line end, as std::getline reads it. Line: a line was read; End:
// nothing was left; TooLong: more than `limit` characters came before a line end (the stream is
// then left failed and `line` holds the first `limit` characters).
enum class TextLineRead { Line, End, TooLong };
TextLineRead ReadBoundedLine(std::istream& in, std::string& line, size_t limit = kMaxTextLineLength);

// A name (of a file another run left) as a message on the terminal shows it: control characters
// (a line end, a terminal's escape, also those of the UTF-8 range U+0080 to U+009F) as the
// decimal escapes of a script's strings ("\10", "\27"), and a backslash doubled, so that the
// name can neither end the message's line early nor move the cursor or colour the screen. Other
// bytes (letters of any script in UTF-8) stay as they are.
std::string PrintableName(const std::string& name);

// Without leading blanks and tabs.
std::string cutLeadingSpaces(std::string text);
// Without trailing blanks and tabs; a string of fewer than two characters comes back unchanged.
std::string cutTrailingSpaces(std::string text);

// In place; a null text is ignored. Removes every white-space character (isspace).
void RemoveSpacesAndNewlines(char* text);
// In place; a null text is ignored. Keeps only the blanks directly followed by a character that
// is not white space (the terminator counts as not white space).
void RemoveDoubleSpacesAndNewlines(char* text);
// In place: removes each comment from the comment character up to and including the next line
// feed (or the end of the text).
void RemoveCommentLines(char* text, char commentCharacter);
// Replaces every a by b in place (a zero b ends the text at the first a); returns 0.
int StringReplace(char* text, char a, char b);

// The pieces of `text` between runs of `delimiters` (no empty pieces), as strtok would give them.
std::vector<std::string> SplitStringToArray(const std::string& text, const std::string& delimiters);

// The names of `known` a misspelling of `name` most likely meant: those equal to it but for the
// case of letters, else those the fewest edits (insert, delete, replace; case ignored) away, but
// only within one edit for names of three to five characters, two for longer ones and none for one
// or two characters, so that a short name is never matched to an unrelated one. In the order of `known`; empty when none is that near.
std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& known);
// The names as a text: "A", "A or B", "A, B or C" (each quoted with `quote` around it).
std::string NamesAsAlternatives(const std::vector<std::string>& names, const std::string& quote = "");
