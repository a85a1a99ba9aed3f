/* The kit reports no errors: a broken invariant writes its condition and aborts. GNUstep logs and
   swallows exceptions raised in timers and notifications, so NSAssert would not stop it. */
#ifndef GK_ASSERT_H
#define GK_ASSERT_H

#ifdef __cplusplus
extern "C" {
#endif
void GkAssertFailed(const char *where, const char *condition) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif

/* GK_ASSERT(where, condition): where names the lookup or loader, e.g. "comboBoxImageWithSize:". */
#define GK_ASSERT(where, condition) \
  do { if (!(condition)) GkAssertFailed((where), #condition); } while (0)

#endif
