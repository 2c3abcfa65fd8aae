// Factory resolution for received messages. The load name comes from a peer, so it may only name
// this library, a library already loaded, or a file in this library's own directory: never a
// path, and never a library found along the loader's search path.
#include "messaging/message_rebuild.h"

#include <veksys/librarymanager.h>
#include <veksys/thrmessage.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/system/loader.h"
#include "system/frame/library_manager.h"

namespace vek::messaging {

namespace {

constexpr char kFactoryPrefix[] = "VEKThrMsgCreate";

using Factory = VEKThrMessage* (*)();

bool IsBareName(const char* name) { return *name != '\0' && std::strpbrk(name, "/\\:") == nullptr; }

// The name to hand the library manager, or empty when the library may not be loaded.
std::string PermittedLibrary(const char* loadName) {
  if (!IsBareName(loadName)) return {};
  if (vek::platform::LoaderIsOwnAlias(loadName) || vek::frame::LibraryIsLoaded(loadName)) return loadName;
  // By its full path, so that the loader cannot fall back to the search path.
  return vek::platform::LoaderOwnDirectoryLibrary(loadName);
}

}  // namespace

VEKThrMessage* RebuildMessage(const char* className, const char* loadName, const void* data, int length,
                              unsigned short version) {
  if (!className || !loadName) return nullptr;
  VEKThrMessage* message = nullptr;
  try {
    const std::string factoryName = std::string(kFactoryPrefix) + className;
    const std::string library = PermittedLibrary(loadName);
    void* address = nullptr;
    if (!library.empty())
      address = VEKThrLibraryManager::GetFunctionAddress(library.c_str(), factoryName.c_str()).address;
    if (!address) {
      std::fprintf(stderr, "Invalid VEKThrMessage : /%s/%s/\n", loadName, factoryName.c_str());
      return nullptr;
    }
    message = reinterpret_cast<Factory>(address)();
    if (!message) return nullptr;
    message->Unstream(data, length);
    message->SetVersion(version);
    return message;
  } catch (...) {
    // No memory for the names, or an outside factory or Unstream that threw: no message.
    if (message) message->Release();
    return nullptr;
  }
}

}  // namespace vek::messaging

VEKThrMessage* VEKThrMessage_GetExternalMessageFromBuffer(char* className, char* loadName, char* data, int length,
                                                          unsigned short version) {
  // A block the caller cannot have (null, or a negative length) is no block.
  if (!data || length < 0) {
    data = nullptr;
    length = 0;
  }
  return vek::messaging::RebuildMessage(className, loadName, data, length, version);
}
