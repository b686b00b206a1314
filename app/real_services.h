// The real services of this system, for the entry only.
#pragma once

#include "platform/services.h"

namespace fp {

// The real services of this system; only the entry wires them up.
Services RealServices();

}  // namespace fp
