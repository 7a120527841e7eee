// The end of writing a text file: a full device or a failed write shows only when the buffered
// text is flushed, so every writer closes its file through here.
#pragma once

#include <cstdio>

// Closes a file a writer has filled. False, after the lines "ERROR\nWriting to <path> failed.\n"
// on standard output, when any write, the final flush or the close failed.
bool CloseWrittenFile(std::FILE* file, const char* path);
