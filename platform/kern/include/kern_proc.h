// Processes as the kernel sees them: the caller's process id, names, liveness and signals.
//
// The caller's process is the identity of the current thread (kern_thread.h): 0 on a kernel
// thread. Other processes are the host's, read from /proc. A process's short name is the
// platform's: the executable's file name cut to 16 characters (Linux keeps only 15 in
// /proc/PID/comm; a 15-character name is completed from the executable's path when that starts
// the same way). Process 0 is "kernel_task".
#pragma once

#include "kern_types.h"

struct proc;
typedef proc* proc_t;
#define PROC_NULL ((proc_t) nullptr)
#define MAXCOMLEN 16

pid_t proc_selfpid();
void proc_selfname(char* buf, int size);
// The short name of `pid` into `buf` (always terminated; "" for an unknown process).
void proc_name(int pid, char* buf, int size);

// A reference on a live process (one that has not exited, zombies included), or PROC_NULL.
proc_t proc_find(int pid);
proc_t proc_self();
int proc_rele(proc_t p);
pid_t proc_pid(proc_t p);
int proc_exiting(proc_t p);  // 1 when the process has exited and waits to be reaped

// Sends `signum` to process `pid`: 0, or ESRCH (no such process), EPERM, or EINVAL for a pid
// below 1 or the host process itself (which would signal a group or the kernel).
int proc_signal(int pid, int signum);

// The process (thread group) id of host thread `tid` ("Tgid" of /proc/TID/status), or -1.
pid_t kern_tid_to_pid(pid_t tid);
