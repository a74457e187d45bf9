// Built into the tests only under ThreadSanitizer (JUBILO_TSAN). clang 14's
// ThreadSanitizer treats every clone() as a fork and sets the child up as a
// process of its own; QProcess starts programs with a vfork-like clone
// (CLONE_VM) whose child shares the parent's memory, and that set-up then
// breaks the parent's state. Such a clone goes straight to the C library,
// as later ThreadSanitizer releases do by themselves.
#include <cstdarg>

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

extern "C" int __interceptor_clone(int (*fn)(void *), void *stack, int flags, void *arg, int *parentTid, void *tls,
                                   pid_t *childTid);

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    int *parentTid = va_arg(ap, int *);
    void *tls = va_arg(ap, void *);
    pid_t *childTid = va_arg(ap, pid_t *);
    va_end(ap);
    if (flags & CLONE_VM) {
        using Clone = int (*)(int (*)(void *), void *, int, void *, int *, void *, pid_t *);
        static const Clone real = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
        return real(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}
