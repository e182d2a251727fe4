// What the driver tells about itself: SQLGetInfo answers, SQLGetFunctions (which functions are
// built) and SQLDataSources over the configuration's data sources. Each runs inside the frame
// of its handle and leaves its result in the handle's return code.
#ifndef ZUK_ODBC_DRIVER_INFO_H
#define ZUK_ODBC_DRIVER_INFO_H

#include <cstdint>

#include "odbc/handles/handle_records.h"

namespace zuk::odbc {

void GetInfo(ConnectionRecord* c, int infoType, void* buffer, int bufferLength, int16_t* length);
void GetFunctions(ConnectionRecord* c, int functionId, uint16_t* supported);
void DataSources(EnvironmentRecord* env, int direction, char* name, int nameLength,
                 int16_t* nameLengthOut, char* description, int descriptionLength,
                 int16_t* descriptionLengthOut);

// True when the ODBC function number names a function the driver has built.
bool FunctionBuilt(int functionId);

}  // namespace zuk::odbc

#endif
