// Placeholder definitions, overridden by the real ones while the foundation is assembled.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <cstdarg>
#include "zuk_cvt.h"
#include "zuk_storage.h"
#include "zuk_queue.h"
#include "zuk_task.h"
#include "zuk_log.h"
#include "zuk_platform.h"
extern "C" {
// A weak definition gives way at link time to an ordinary one of the same name, and a duplicate is
// no error in that case. The linker does not pull a member out of a static archive just to replace
// a weak symbol, so the real object has to be linked in directly or be drawn in by something else.
// While this one stands the pointer is null, and code that reads CTABLE->slot directly, as the
// catalogue fuzz target does, needs a successful table load first.
__attribute__((weak)) ZUK_API CVT* CTABLE = nullptr;
// The real loader reports success with 1, which is what the fuzz targets test for. This body
// returns 0 and writes neither the table pointer nor the status block, so a start-up that checks
// the result stops there and does not go on with a null table.
__attribute__((weak)) ZUK_API int VHLoadVectorTable(StatusBlock* status, CVT** table, uint64_t size, const char* name) { return 0; }
__attribute__((weak)) ZUK_API int VHGrowVectorTable(StatusBlock* status, CVT** table, uint64_t bytes) { return 0; }
__attribute__((weak)) ZUK_API int VHUnLoadVectorTable(StatusBlock* status, CVT** table, void* unused) { return 0; }
// The literal 0 becomes a null pointer here, so a caller sees the same thing as a failed
// allocation. The status block is not filled in and gives no reason for it.
__attribute__((weak)) ZUK_API void* ASMemAlloc(StatusBlock* status, uint64_t size) { return 0; }
// Releases nothing. It has to be replaced together with ASMemAlloc: a real allocator paired with
// this body would keep every block handed out.
__attribute__((weak)) ZUK_API int ASMemFree(StatusBlock* status, void* address) { return 0; }
__attribute__((weak)) ZUK_API void* ASPoolAlloc(StatusBlock* status, PoolHeader* pool, uint64_t size) { return 0; }
__attribute__((weak)) ZUK_API int ASPoolFree(StatusBlock* status, PoolHeader* pool, void* address) { return 0; }
__attribute__((weak)) ZUK_API PoolHeader* ASPoolCreate(StatusBlock* status, uint64_t size, uint64_t extentSize, void* parent, ZukExtentAlloc alloc, ZukExtentFree freeFn) { return 0; }
// The pool is passed by the address of the caller's pointer, and that pointer is not cleared here,
// so it still holds its old value after the call.
__attribute__((weak)) ZUK_API int ASPoolDestroy(StatusBlock* status, PoolHeader** pool) { return 0; }
__attribute__((weak)) ZUK_API uint64_t ASGetFreeMemory(StatusBlock* status) { return 0; }
__attribute__((weak)) ZUK_API uint64_t ASGetPoolMemory(StatusBlock* status, PoolHeader* pool) { return 0; }
__attribute__((weak)) ZUK_API int PoolInit(void* area, uint64_t size, uint64_t extentSize, void* context, ZukExtentAlloc alloc, ZukExtentFree freeFn) { return 0; }
__attribute__((weak)) ZUK_API void* PoolAlloc(PoolHeader* pool, uint64_t size) { return 0; }
__attribute__((weak)) ZUK_API uint64_t PoolFree(PoolHeader* pool, void* address) { return 0; }
__attribute__((weak)) ZUK_API int PoolTerm(PoolHeader** pool) { return 0; }
__attribute__((weak)) ZUK_API uint64_t PoolTotalMemAvail(PoolHeader* pool) { return 0; }
__attribute__((weak)) ZUK_API uint64_t PoolExtentsAvail(PoolHeader* pool) { return 0; }
// Answers 0 for each address, whichever pool it is asked about, without looking at either
// argument.
__attribute__((weak)) ZUK_API int fValidMemPtr(PoolHeader* pool, void* address) { return 0; }
__attribute__((weak)) ZUK_API int PoolGrow(PoolHeader* pool, uint64_t bytes) { return 0; }
__attribute__((weak)) ZUK_API PoolHeader* ZukControlPool(void) { return 0; }
__attribute__((weak)) ZUK_API int AAInitElement(void* head) { return 0; }
__attribute__((weak)) ZUK_API int AAzerElement(void* element) { return 0; }
__attribute__((weak)) ZUK_API int AAEnQueue(AAQueueHead* head, void* element) { return 0; }
__attribute__((weak)) ZUK_API int AAinsElement(AAQueueHead* head, void* after, void* element) { return 0; }
// Nothing is stored through element, so the caller's variable keeps what it held before. Only the
// result can be relied on, not a null element.
__attribute__((weak)) ZUK_API int AADeQueue(AAQueueHead* head, void** element) { return 0; }
__attribute__((weak)) ZUK_API int AAUnQueue(AAQueueHead* head, void** element) { return 0; }
__attribute__((weak)) ZUK_API int AAremElement(AAQueueHead* head, void* element) { return 0; }
__attribute__((weak)) ZUK_API int AAcutElement(AAQueueHead* head, void* element) { return 0; }
__attribute__((weak)) ZUK_API void AAzerNode(void* node) {}
__attribute__((weak)) ZUK_API void AAinsNode(void* inRing, void* node) {}
__attribute__((weak)) ZUK_API void AAremNode(void* node) {}
// AAiBufMgrDebug in tracked_memory.cpp calls this name and passes its result on. With this body
// the manager stays uninitialised and the result is 0, yet an entry is still added when tracking
// is on, because that code does not test the result first.
__attribute__((weak)) ZUK_API int AAiBufMgr(AABufMgr* mgr, ZukArenaAlloc alloc, ZukArenaFree freeFn) { return 0; }
__attribute__((weak)) ZUK_API int AAiBufMgrDebug(AABufMgr* mgr, ZukArenaAlloc alloc, ZukArenaFree freeFn, const char* name, int line) { return 0; }
__attribute__((weak)) ZUK_API void* AArsSpace(uint64_t size) { return 0; }
__attribute__((weak)) ZUK_API void* AArsPrivateSpace(AABufMgr* mgr, uint64_t size) { return 0; }
__attribute__((weak)) ZUK_API void* AArsLCPrivSpace(AABufMgr* mgr, uint64_t size) { return 0; }
__attribute__((weak)) ZUK_API void* AArsOptimalSpace(AABufMgr* mgr, uint64_t size) { return 0; }
__attribute__((weak)) ZUK_API void AAresetBufMgr(AABufMgr* mgr) {}
// AAclrBufMgrDebug calls this before it touches the registry. If only this body were linked, the
// entry would be unlinked and counted as removed although no arena had been given back.
__attribute__((weak)) ZUK_API void AAclrBufMgr(AABufMgr* mgr) {}
__attribute__((weak)) ZUK_API void AAclrBufMgrDebug(AABufMgr* mgr, const char* name, int line) {}
__attribute__((weak)) ZUK_API void AAseBufMgrSize(AABufMgr* mgr, uint64_t size) {}
__attribute__((weak)) ZUK_API void AAseCurBufMgr(AABufMgr* mgr) {}
__attribute__((weak)) ZUK_API AABufMgr* AAgeCurBufMgr(void) { return 0; }
__attribute__((weak)) ZUK_API void AAxfBufMgr(AABufMgr* mgr, AABufMgr* destination) {}
// The definition in tracked_memory.cpp replaces this one. It changes the owner of the first entry
// with a matching address, and does nothing when tracking is off or no entry matches.
__attribute__((weak)) ZUK_API void ASAttachMemToTMM(void* address, uint64_t owner) {}
__attribute__((weak)) ZUK_API int createTaskAnchor(StatusBlock* status, GTID* caller, TSA** anchor) { return 0; }
__attribute__((weak)) ZUK_API int createControllerTaskElement(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element, uint64_t userParm, void* serverStruct, ServiceDefinition* def, uint64_t extraWord) { return 0; }
__attribute__((weak)) ZUK_API int startTsk(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element, const void* startWord, uint64_t waitCount, uint64_t userParm, SIE* sie, const char* address, uint64_t extraWord) { return 0; }
__attribute__((weak)) ZUK_API int startNew(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element, const void* startWord, uint64_t waitCount, uint64_t userParm, void* serverStruct, ServiceDefinition* def, const char* address, uint64_t extraWord, uint64_t flags1) { return 0; }
__attribute__((weak)) ZUK_API int stopTsk(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element, uint32_t waitMs) { return 0; }
__attribute__((weak)) ZUK_API int quiesceTsk(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element) { return 0; }
__attribute__((weak)) ZUK_API int stopAllTsks(StatusBlock* status, GTID* caller, TSA** anchor, uint32_t waitMs) { return 0; }
__attribute__((weak)) ZUK_API int stopAllServerTsks(StatusBlock* status, GTID* caller, TSA** anchor, uint32_t waitMs) { return 0; }
__attribute__((weak)) ZUK_API int displayTsks(StatusBlock* status, GTID* caller, TSA** anchor) { return 0; }
__attribute__((weak)) ZUK_API uint64_t countTsks(StatusBlock* status, GTID* caller, TSA** anchor, const char* serviceName) { return 0; }
__attribute__((weak)) ZUK_API TSK* VHGet_pMyTaskElement_TaskQScan(void) { return 0; }
// The trailing arguments are never read, so no va_list is needed. The ellipsis must stay, because
// variadic calls can follow a different calling convention from fixed ones.
__attribute__((weak)) ZUK_API int VHMainLineInit(TSK* element, ...) { return 0; }
__attribute__((weak)) ZUK_API int AttachThread(uint64_t* threadWord, void* notNull, const void* pEntry, ThreadStartBlock* start) { return 0; }
__attribute__((weak)) ZUK_API int AttachWaitThread(uint64_t* threadWord, uint64_t* endedSem, uint64_t* startedSem, uint64_t* waitCount, const void* startWord, ThreadStartBlock* start) { return 0; }
__attribute__((weak)) ZUK_API int DetachThread(uint64_t* threadWord) { return 0; }
__attribute__((weak)) ZUK_API int DetachSelf(void* notNull) { return 0; }
__attribute__((weak)) ZUK_API int fpLoadModule(uint64_t* moduleWord, const char* name) { return 0; }
// The entry pointer is left unwritten, so a caller must test the result before calling through it.
__attribute__((weak)) ZUK_API int fpMapEntryPoint(uint64_t module, uint16_t ordinal, const char* name, void** entry) { return 0; }
__attribute__((weak)) ZUK_API int fpFreeModule(uint64_t module) { return 0; }
__attribute__((weak)) ZUK_API int StartProcess(uint64_t* processWord, const char* program, void* reserved, const char* const* parts) { return 0; }
__attribute__((weak)) ZUK_API int StopProcess(uint64_t* processWord) { return 0; }
__attribute__((weak)) ZUK_API int CreateLock(const char* name, uint64_t* lockWord) { return 0; }
__attribute__((weak)) ZUK_API int OpenLock(const char* name, uint64_t* lockWord) { return 0; }
__attribute__((weak)) ZUK_API uint32_t RequestLock(uint64_t* lockWord, uint32_t timeoutMs) { return 0; }
__attribute__((weak)) ZUK_API int ReleaseLock(uint64_t* lockWord) { return 0; }
__attribute__((weak)) ZUK_API int CloseLock(uint64_t* lockWord) { return 0; }
__attribute__((weak)) ZUK_API int SemOpenSet(uint64_t* sem) { return 0; }
__attribute__((weak)) ZUK_API int SemOpenClear(uint64_t* sem) { return 0; }
__attribute__((weak)) ZUK_API int SemSet(uint64_t* sem, void* reserved) { return 0; }
__attribute__((weak)) ZUK_API int SemClear(uint64_t* sem) { return 0; }
__attribute__((weak)) ZUK_API int isPosted(uint64_t semHandle) { return 0; }
__attribute__((weak)) ZUK_API int SemClose(uint64_t* sem) { return 0; }
__attribute__((weak)) ZUK_API int SemOpen(void) { return 0; }
// Returns at once whatever the timeout, so a loop that relies on this call to pause would spin.
// The same holds for EventMuxWait, which also leaves index unwritten, and for TimeWait.
__attribute__((weak)) ZUK_API uint32_t EventWait(uint32_t timeoutMs, uint64_t* sem) { return 0; }
__attribute__((weak)) ZUK_API uint32_t EventMuxWait(uint32_t count, uint32_t timeoutMs, uint64_t** sems, uint32_t* index, void* reserved) { return 0; }
__attribute__((weak)) ZUK_API void TimeWait(uint32_t ms) {}
__attribute__((weak)) ZUK_API uint32_t fpSetATimer(void* reserved, uint32_t delayMs, uint64_t* sem) { return 0; }
__attribute__((weak)) ZUK_API int fpClrATimer(void* reserved, uint32_t* timerId, void* reserved2, uint64_t* sem) { return 0; }
// The word is neither read nor changed, so this gives no mutual exclusion. SpinSwap and SpinSwap32
// likewise make no comparison and store nothing.
__attribute__((weak)) ZUK_API int SpinLock(uint64_t* word, uint64_t value, uint64_t tries) { return 0; }
__attribute__((weak)) ZUK_API int SpinSwap(uint64_t* word, uint64_t expected, uint64_t newValue, uint64_t tries) { return 0; }
__attribute__((weak)) ZUK_API int SpinSwap32(uint32_t* word, uint32_t expected, uint32_t newValue, uint32_t tries) { return 0; }
__attribute__((weak)) ZUK_API int SpinWait(uint64_t* word, uint64_t value, uint64_t* sem, uint32_t timeoutMs) { return 0; }
// The identifier is left as the caller had it. The change-data fuzz target ignores this result, so
// its task element would keep the zeros it was filled with.
__attribute__((weak)) ZUK_API int VHCurrentGTID(StatusBlock* status, GTID* gtid) { return 0; }
// No terminator is written to the buffer, so a caller that reads it as text must have initialised
// it. VHGetJobname and VHGetDalmireName behave the same way.
__attribute__((weak)) ZUK_API int LLGetUserID(StatusBlock* status, char* buffer32) { return 0; }
__attribute__((weak)) ZUK_API int fpGetCPUTime(void* reserved, void* reserved2, uint64_t* seconds) { return 0; }
__attribute__((weak)) ZUK_API void* fpAllocSharedMemory(uint64_t size) { return 0; }
__attribute__((weak)) ZUK_API int fpFreeSharedMemory(void* address) { return 0; }
__attribute__((weak)) ZUK_API void* fpAllocNamedSegment(void* notNull, uint64_t size) { return 0; }
__attribute__((weak)) ZUK_API int fpFreeNamedSegment(void* view) { return 0; }
__attribute__((weak)) ZUK_API int CHAP(void) { return 0; }
__attribute__((weak)) ZUK_API int JNWREQ48(void) { return 0; }
__attribute__((weak)) ZUK_API int MSLACRNX(void) { return 0; }
__attribute__((weak)) ZUK_API int VHOBQTest(void) { return 0; }
__attribute__((weak)) ZUK_API int MSLACCRE(void) { return 0; }
__attribute__((weak)) ZUK_API int MSLACDEL(void) { return 0; }
__attribute__((weak)) ZUK_API int MSLACREA(void) { return 0; }
__attribute__((weak)) ZUK_API int MSLACWRI(void) { return 0; }
__attribute__((weak)) ZUK_API int MSLACLKU(void* unused1, void* unused2, uint64_t* code, char* text16) { return 0; }
// There is no return value, and result is not written, so a caller has to preset that word if it
// is to read a defined value.
__attribute__((weak)) ZUK_API void VHEnqDeq(void* a1, void* a2, void* a3, void* a4, uint32_t* result) {}
__attribute__((weak)) ZUK_API int VHGetJobname(char* buffer) { return 0; }
__attribute__((weak)) ZUK_API int VHGetDalmireName(char* buffer) { return 0; }
}
// Placed after the block above has closed, so it names C linkage itself. The symbol has to stay
// unmangled to be matched with the real definition. It returns at once, without waiting for the
// thread or changing its word.
extern "C" __attribute__((weak)) ZUK_API int ZukThreadJoin(uint64_t* threadWord, uint32_t timeoutMs) { return 0; }
