// Emulated machines for the benchmarks: device trees of a chosen size and
// shape with CD-ROM drive letters, the product on the last letter; and the
// default machine with a product ready for a whole update.
#pragma once

#include <cstddef>
#include <memory>

#include "emulator/bridge_model.h"
#include "emulator/machine.h"

namespace bench {

enum class TreeShape {
  Wide,   // one parent holds nearly every node as its children
  Bushy,  // a balanced tree, eight children per node
  Deep,   // a chain: every filler node is the only child of the one before
  // The Bushy tree with its node handles numbered in the order the walk
  // lists them: the same work, with the emulator's node storage read in
  // order instead of all over. Tells memory effects from growth in work.
  BushyWalkOrder,
};

const char* ToString(TreeShape shape);

struct ScanMachine {
  std::unique_ptr<emu::Machine> machine;
  std::shared_ptr<emu::Tk930sBridge> product;
  char productLetter = 0;
};

// A machine whose device tree holds exactly `nodes` nodes, the root
// included, with `cdromLetters` (1 to 23) CD-ROM drive letters ending at Z:.
// Z: is the product; the letters before it are USB optical drives of another
// maker. The USB controller is the root's first child, so the walk lists its
// subtree, and with it every drive, after all filler nodes. The product's CIS
// block lacks its signature, so that a report run stops right after the scan
// and the channel checks.
ScanMachine BuildScanMachine(TreeShape shape, size_t nodes, size_t cdromLetters);

// The nodes a scan machine needs besides the filler.
size_t ScanMachineMinimumNodes(size_t cdromLetters);

struct UpdateMachine {
  std::unique_ptr<emu::Machine> machine;
  std::shared_ptr<emu::Tk930sBridge> product;
};

// The default machine (the product on E: at an older firmware) with every
// question answered Yes.
UpdateMachine BuildUpdateMachine();

}  // namespace bench
