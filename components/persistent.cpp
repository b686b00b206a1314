// Objects whose state can be copied from another object.

#include "components/persistent.h"

#include "base/exceptions.h"

namespace fp {

// Copies state by double dispatch: Assign, unless overridden, asks the source to write itself into
// the target through AssignTo, and the default AssignTo raises the error on the target, so the
// message names both classes.
const ClassInfo& TPersistent::StaticClass() {
  static const ClassInfo info =
      ClassBuilder<TPersistent>(u"TPersistent", &TObject::StaticClass()).Build();
  return info;
}

void TPersistent::Assign(const TPersistent* source) {
  // AssignError does not return, so a null source is never dereferenced below.
  if (!source) AssignError(nullptr);
  source->AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const { dest.AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  const std::u16string source_name = source ? source->ClassName() : u"nil";
  throw EConvertError(FormatText(u"Cannot assign a %s to a %s", {source_name, ClassName()}));
}

}  // namespace fp
