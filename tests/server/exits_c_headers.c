/* The exit, host data-set and role headers read as C: a program fills the blocks through
   them and checks the offsets that the exits and callers rely on. */
#include <stddef.h>
#include <stdio.h>

#include "zuk_exits.h"
#include "zuk_hostds.h"
#include "zuk_roles.h"

int main(void) {
  AXPE axpe;
  KWTE kwte;
  PdsMember member;
  FenkCatalogueInfo info;
  ApplyExitVector vector;
  int bad = 0;
  bad |= offsetof(AXPE, list) != 40 || sizeof axpe != 128;
  bad |= offsetof(KWTE, list) != 32 || sizeof kwte != 208;
  bad |= offsetof(PdsMember, image) != 80 || sizeof member != 88;
  bad |= sizeof info != 44 || sizeof vector != 136;
  bad |= ZukApplyEntryName(16) == NULL || ZukApplyEntryName(17) != NULL;
  if (bad) puts("layout mismatch");
  return bad;
}
