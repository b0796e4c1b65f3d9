// Placeholder so that the emulator links until the bridge model lands.
#include "emulator/bridge_model.h"

namespace emu {

Tk930sBridge::Tk930sBridge() {}

ScsiReply Tk930sBridge::Execute(ScsiCommand& command) {
  if (!command.cdb.empty() && command.cdb[0] == 0x12) return AnswerInquiry(command);
  return CheckCondition(kSenseIllegalRequest, kAscInvalidCommandOpcode, 0);
}

}  // namespace emu
