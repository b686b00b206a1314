// The redirection guard against links an ordinary user planted.
#pragma once

namespace fp::win32 {

// When this process runs elevated, asks the system not to follow junctions
// and links that an ordinary user made (its redirection guard): the Windows
// counterpart of the link protection a Linux run applies, so a link planted
// in a folder users may write cannot send an administrator's copy to a file
// of that user's choosing. A system without the guard is left as it is.
void GuardAgainstPlantedLinks();

}  // namespace fp::win32
