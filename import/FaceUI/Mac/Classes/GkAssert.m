#import "GkAssert.h"

#include <stdio.h>
#include <stdlib.h>

void GkAssertFailed(const char *where, const char *condition)
{
  fprintf(stderr, "GlintKit: %s: Assertion failed: %s\n", where, condition);
  fflush(stderr);
  abort();
}
