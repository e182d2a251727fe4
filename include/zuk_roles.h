/* Roles of a server installation: service bits from the service definitions' task names and
   service classes, completed by the change-data-only bit and the apply service's two option
   bits, turned into role bits through a table of required and forbidden service bits. */
#ifndef ZUK_ROLES_H
#define ZUK_ROLES_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* Service bits. */
#define ZUK_SVC_QP_QPLD 0x00080000u
#define ZUK_SVC_LRS_LRSI 0x00040000u
#define ZUK_SVC_LRS_LRSV 0x00020000u
#define ZUK_SVC_WYR 0x80000000u
#define ZUK_SVC_INIT 0x40000000u
#define ZUK_SVC_LOG 0x20000000u
#define ZUK_SVC_OPER 0x10000000u
#define ZUK_SVC_QP 0x08000000u
#define ZUK_SVC_FNKS 0x04000000u
#define ZUK_SVC_APPLY 0x02000000u
#define ZUK_SVC_CAPTURE 0x01000000u
#define ZUK_SVC_MAA 0x00800000u
#define ZUK_SVC_PAA 0x00400000u
#define ZUK_SVC_WRTR 0x00200000u
#define ZUK_SVC_DSP 0x00100000u
#define ZUK_SVC_CDC_ONLY 0x00004000u
#define ZUK_SVC_APPLY_OPTION1 0x00002000u
#define ZUK_SVC_APPLY_OPTION2 0x00008000u

typedef struct RoleServiceRow {
  uint32_t serviceBit;
  const char* taskPrefix;
  const char* classPrefix; /* null: any service class */
} RoleServiceRow;

typedef struct RoleRule {
  uint32_t role;
  uint32_t required;
  uint32_t forbidden;
} RoleRule;

/* Role bits of the installation (every service definition of the configuration anchor). */
ZUK_API uint32_t RolesGetInstalled(StatusBlock* status);
/* Role bits of the running server (the service definitions of its active tasks). */
ZUK_API uint32_t RolesGetActive(StatusBlock* status, void* unused);
/* 1 when a definition whose task name or service class equals the name exactly is found:
   among the active tasks when active is not 0, else among the configuration's records. */
ZUK_API int RolesIsServiceInstalled(StatusBlock* status, const char* name, uint16_t active);

ZUK_END_DECLS

#endif
