// The SHA-256 block compressors: the portable one and the one on the x86 SHA extensions, chosen
// once at run time. Exported for the tests and the benchmark, which run both.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/export.h>

namespace vek::crypto {

enum class Sha256Engine { kPortable, kShaExtensions };

// Whether this CPU runs the engine (the portable one always).
VEK_API bool Sha256EngineAvailable(Sha256Engine engine);
// The engine VEKIntSHA_256 uses: the SHA extensions where the CPU has them.
VEK_API Sha256Engine Sha256DefaultEngine();
// The digest of length bytes as H0..H7 through the given engine, which must be available.
VEK_API void Sha256Digest(Sha256Engine engine, const unsigned char* data, size_t length, uint32_t digest[8]);

// Compresses blocks 64-byte blocks into state (H0..H7).
void Sha256BlocksPortable(uint32_t state[8], const unsigned char* data, size_t blocks);
void Sha256BlocksShaExtensions(uint32_t state[8], const unsigned char* data, size_t blocks);
bool CpuHasShaExtensions();

}  // namespace vek::crypto
