// Cleaning and splitting of text and probing of files, for the readers of text input.
#pragma once

#include <string>
#include <vector>

// 1 when the file opens for reading (mode "r"), else 0. Creates nothing.
int file_exists(const char* path);
// True when an input file stream can open the file.
bool isFileAcccessible(const std::string& path);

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
