// Objects whose state can be copied from another object.
#pragma once

#include "components/class_info.h"

namespace fp {

// An object whose state can be copied from another object. A class copies
// from the sources it knows by overriding Assign, and can teach older
// classes to take it as a source by overriding AssignTo; a pair that neither
// side knows raises EConvertError "Cannot assign a <source class> to a
// <target class>" ("nil" for a missing source).
class TPersistent : public TObject {
 public:
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  virtual void Assign(const TPersistent* source);

 protected:
  virtual void AssignTo(TPersistent& dest) const;
  // Raises the assignment error for source (may be nullptr) and this object.
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace fp
