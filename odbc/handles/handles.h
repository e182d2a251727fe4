// Allocation and release of the driver's handles (SQLAllocHandle, SQLFreeHandle, SQLFreeStmt)
// and the helpers the handle types share: new records, headers, counters and the release of a
// statement or descriptor record.
#ifndef ZUK_ODBC_HANDLES_H
#define ZUK_ODBC_HANDLES_H

#include <cstddef>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

int AllocHandle(int type, void* input, void** output);
int FreeHandle(int type, void* handle);
int FreeStmt(void* statement, int option);

// By type (the frame of the parent, or of the handle itself, is already taken).
int AllocEnvironment(void* input, void** output);
int FreeEnvironment(EnvironmentRecord* env);
int AllocConnection(EnvironmentRecord* env, void** output);
int FreeConnection(ConnectionRecord* c);
// How many released connection records whose handler ended stay "$dead$" before the oldest of
// them goes back to the pool.
inline constexpr size_t kKeptDeadConnections = 16;
// Forgets the kept records: the control table that held them is gone.
void ForgetDeadConnections();
int AllocStatement(ConnectionRecord* c, void** output);
int AllocDescriptor(ConnectionRecord* c, void** output);
int FreeStatement(StatementRecord* s);
int FreeDescriptor(DescriptorRecord* d);

// A zeroed record from the control pool, or null.
void* NewRecord(size_t size);
void FreeRecord(HandleHeader* h);
void InitHeader(HandleHeader* h, int type, int state, HandleHeader* parent);
void MarkDead(HandleHeader* h);
// Raises (delta 1) or lowers (delta -1) the root environment's counters for the handle.
void CountHandle(HandleHeader* h, int delta);
// A counter or pool figure of an environment, read while other calls may change it.
uint64_t Statistic(const uint64_t& word);
// Refreshes the environment's control-pool statistics.
void RefreshPoolStatistics(EnvironmentRecord* env);
// Releases what a statement or descriptor owns, marks it "$dead$" and returns it to the pool;
// a record whose release left an error stays readable for SQLGetDiagRec (parked on its
// connection) until the next such release or the connection's own release.
void ReleaseHandle(HandleHeader* h);
// Returns a parked record to the pool.
void DiscardParked(ConnectionRecord* c);

}  // namespace zuk::odbc

#endif
