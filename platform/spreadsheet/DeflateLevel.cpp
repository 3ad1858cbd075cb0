/*
 * Stands in for minizip's function that opens a new ZIP entry: it forwards each call to the next
 * definition found through dlsym and swaps in the calling thread's level on the way.
 * DeflateLevelScope sets that per-thread level and restores the previous one when it ends, so
 * scopes nest. LastDeflateLevel reports the level last applied on any thread.
 */
#include "platform/spreadsheet/DeflateLevel.h"

#include <atomic>

#include <dlfcn.h>

namespace {

// 0: pass the caller's level through.
thread_local int t_level = 0;
// Shared across threads, hence atomic. It is -1 until a scope's level has been applied.
std::atomic<int> g_lastLevel{-1};

// minizip's types as the ABI sees them: zipFile is a pointer, uInt and uLong are unsigned int
// and unsigned long.
using OpenNewFile = int (*)(void* file, const char* filename, const void* fileInfo,
                            const void* extraLocal, unsigned sizeExtraLocal,
                            const void* extraGlobal, unsigned sizeExtraGlobal, const char* comment,
                            int method, int level, int raw, int windowBits, int memLevel,
                            int strategy, const char* password, unsigned long crcForCrypting,
                            unsigned long versionMadeBy, unsigned long flagBase, int zip64);

constexpr int Deflated = 8;            // zlib's Z_DEFLATED
constexpr int ZipInternalError = -104; // minizip's ZIP_INTERNALERROR

} // namespace

// Default visibility exports the symbol, so the dynamic linker can resolve minizip's callers to
// this definition.
extern "C" __attribute__((visibility("default"))) int
zipOpenNewFileInZip4_64(void* file, const char* filename, const void* fileInfo,
                        const void* extraLocal, unsigned sizeExtraLocal, const void* extraGlobal,
                        unsigned sizeExtraGlobal, const char* comment, int method, int level,
                        int raw, int windowBits, int memLevel, int strategy, const char* password,
                        unsigned long crcForCrypting, unsigned long versionMadeBy,
                        unsigned long flagBase, int zip64);

extern "C" int zipOpenNewFileInZip4_64(void* file, const char* filename, const void* fileInfo,
                                       const void* extraLocal, unsigned sizeExtraLocal,
                                       const void* extraGlobal, unsigned sizeExtraGlobal,
                                       const char* comment, int method, int level, int raw,
                                       int windowBits, int memLevel, int strategy,
                                       const char* password, unsigned long crcForCrypting,
                                       unsigned long versionMadeBy, unsigned long flagBase,
                                       int zip64)
{
    // minizip's own entry point, the next definition after this one.
    static const auto next =
        reinterpret_cast<OpenNewFile>(dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
    // Without a next definition there is nothing to forward to, so the call fails with minizip's
    // internal error.
    if (!next)
        return ZipInternalError;
    // Only deflated, non-raw entries get the thread's level. Other methods, raw writes and threads
    // with no scope (t_level 0) pass their arguments through. For example, a scope of 3 turns the
    // requested 6 into 3 and records 3.
    if (t_level != 0 && method == Deflated && !raw) {
        level = t_level;
        g_lastLevel = level;
    }
    return next(file, filename, fileInfo, extraLocal, sizeExtraLocal, extraGlobal, sizeExtraGlobal,
                comment, method, level, raw, windowBits, memLevel, strategy, password,
                crcForCrypting, versionMadeBy, flagBase, zip64);
}

namespace Spreadsheet {

DeflateLevelScope::DeflateLevelScope(int level) : m_outer(t_level)
{
    t_level = level;
    // Cleared so that LastDeflateLevel shows whether this scope's level was applied; a scope begun
    // on another thread clears it too.
    g_lastLevel = -1;
}

DeflateLevelScope::~DeflateLevelScope()
{
    // Restores the enclosing scope's level, or 0 when there is none.
    t_level = m_outer;
}

int LastDeflateLevel()
{
    return g_lastLevel;
}

} // namespace Spreadsheet
