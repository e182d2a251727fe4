/* Task control: start tasks from a module named by its file or from an entry address, find
   the calling thread's element, quiesce, stop and display them. The anchor argument is the
   address of the variable that holds the anchor (the driver passes control-table slot 1). */
#ifndef ZUK_TASK_H
#define ZUK_TASK_H

#include "zuk_tsk.h"

ZUK_BEGIN_DECLS

/* SpcRC of task-control refusals (usGenRC 12). */
#define ZUK_TASK_REFUSED 0x0000589Au

ZUK_API int createTaskAnchor(StatusBlock* status, GTID* caller, TSA** anchor);
ZUK_API int createControllerTaskElement(StatusBlock* status, GTID* caller, TSA** anchor,
                                        TSK** element, uint64_t userParm, void* serverStruct,
                                        ServiceDefinition* def, uint64_t extraWord);
ZUK_API int startTsk(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element,
                     const void* startWord, uint64_t waitCount, uint64_t userParm, SIE* sie,
                     const char* address, uint64_t extraWord);
ZUK_API int startNew(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element,
                     const void* startWord, uint64_t waitCount, uint64_t userParm,
                     void* serverStruct, ServiceDefinition* def, const char* address,
                     uint64_t extraWord, uint64_t flags1);
ZUK_API int stopTsk(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element,
                    uint32_t waitMs);
/* stopTsk that also tells how the task went: *joined is 1 when the task ended within the wait
   and its thread was joined (nothing of the task runs any more), 0 when the thread was detached
   and may still run, or when the element was only released by one of its users. */
ZUK_API int ZukStopTaskJoined(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element,
                              uint32_t waitMs, int* joined);
ZUK_API int quiesceTsk(StatusBlock* status, GTID* caller, TSA** anchor, TSK** element);
ZUK_API int stopAllTsks(StatusBlock* status, GTID* caller, TSA** anchor, uint32_t waitMs);
ZUK_API int stopAllServerTsks(StatusBlock* status, GTID* caller, TSA** anchor, uint32_t waitMs);
ZUK_API int displayTsks(StatusBlock* status, GTID* caller, TSA** anchor);
ZUK_API uint64_t countTsks(StatusBlock* status, GTID* caller, TSA** anchor,
                           const char* serviceName);
ZUK_API TSK* VHGet_pMyTaskElement_TaskQScan(void);
/* The first call of every task; further arguments (a function name) are not read. */
ZUK_API int VHMainLineInit(TSK* element, ...);

ZUK_END_DECLS

#endif
