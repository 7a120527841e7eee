// Checked closing of written files.
#include "host/written_files.h"

bool CloseWrittenFile(std::FILE* file, const char* path) {
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) {
    std::printf("ERROR\nWriting to %s failed.\n", path);
    std::fflush(stdout);
    return false;
  }
  return true;
}
