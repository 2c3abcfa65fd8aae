// Rebuilding a message from its parts through the factory its load name's library exports.
#pragma once

class VEKThrMessage;

namespace vek::messaging {

// The message that "VEKThrMsgCreate" + className of the library loadName builds, unstreamed from
// length bytes at data and given version; null (with the invalid-message line on stderr) when the
// library may not be loaded or lacks the factory, or the factory answers null.
VEKThrMessage* RebuildMessage(const char* className, const char* loadName, const void* data, int length,
                              unsigned short version);

}  // namespace vek::messaging
