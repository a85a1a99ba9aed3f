// Atomic operations on plain integers and pointers shared between kernel threads. Every access
// to such a value, reads included (OSLoadAtomic), must go through these calls.
#pragma once

#include <cstdint>

inline int32_t OSAddAtomic(int32_t amount, volatile int32_t* address)
{
    return __atomic_fetch_add(address, amount, __ATOMIC_SEQ_CST);  // the old value
}
inline int32_t OSIncrementAtomic(volatile int32_t* address) { return OSAddAtomic(1, address); }
inline int32_t OSDecrementAtomic(volatile int32_t* address) { return OSAddAtomic(-1, address); }
inline int64_t OSAddAtomic64(int64_t amount, volatile int64_t* address)
{
    return __atomic_fetch_add(address, amount, __ATOMIC_SEQ_CST);
}
inline uint32_t OSBitOrAtomic(uint32_t mask, volatile uint32_t* address)
{
    return __atomic_fetch_or(address, mask, __ATOMIC_SEQ_CST);
}
inline uint32_t OSBitAndAtomic(uint32_t mask, volatile uint32_t* address)
{
    return __atomic_fetch_and(address, mask, __ATOMIC_SEQ_CST);
}
// True when *address held `oldValue` and now holds `newValue`.
inline bool OSCompareAndSwap(uint32_t oldValue, uint32_t newValue, volatile uint32_t* address)
{
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}
inline bool OSCompareAndSwapPtr(void* oldValue, void* newValue, void* volatile* address)
{
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}
template <class T>
inline T OSLoadAtomic(const volatile T* address)
{
    return __atomic_load_n(address, __ATOMIC_SEQ_CST);
}
template <class T>
inline void OSStoreAtomic(volatile T* address, T value)
{
    __atomic_store_n(address, value, __ATOMIC_SEQ_CST);
}
