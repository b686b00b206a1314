/*
 * Fills in only the file system; the other services stay null.
 */
#include "platform/services.h"

#include "platform/file_system.h"

namespace fp {

Services RealServices() {
  Services services;
  services.files = &RealFileSystem();
  return services;
}

}  // namespace fp
