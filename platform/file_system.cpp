#include "platform/file_system.h"

namespace fp {

bool ReadAll(ReadableFile& file, std::string* bytes) {
  char buffer[16384];
  for (;;) {
    size_t read = 0;
    if (!file.Read(buffer, sizeof buffer, &read)) return false;
    if (read == 0) return true;
    bytes->append(buffer, read);
  }
}

}  // namespace fp
