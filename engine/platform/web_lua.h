/* Included before every source file of the web build's Lua 5.1: Lua hashes
   a table, function or coroutine used as a key by its address; here by the
   address's offset in its state's heap range (engine/platform/platform.h),
   so that the order of `pairs` over such keys is the same in every run,
   wherever the module's allocator put the range. */
#ifndef PUA_ENGINE_PLATFORM_WEB_LUA_H_
#define PUA_ENGINE_PLATFORM_WEB_LUA_H_

#include "engine/platform/platform.h"

#define IntPoint(p) ((unsigned int)((lu_mem)(p) & (PUA_WEB_HEAP_ALIGNMENT - 1u)))

#endif /* PUA_ENGINE_PLATFORM_WEB_LUA_H_ */
