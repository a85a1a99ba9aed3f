// Reference-counted objects with run-time class information.
//
// Every object of the IOKit layer is an OSObject: it starts with one reference, retain() and
// release() count them and the last release() calls free(), which subclasses chain up to
// OSObject::free() (that deletes the object). Each class names its OSMetaClass with the two
// macros below, so that a class can be found by name (matching dictionaries, "IOClass" of a
// personality, "IOUserClientClass") and an object can be asked whether it is of a class or of
// one of its subclasses. Left out: the platform's binary-compatibility slots and kext unloading.
#pragma once

#include <atomic>
#include <string>
#include <utility>

class OSObject;

class OSMetaClass {
public:
    // `alloc` is null for abstract classes.
    OSMetaClass(const char* className, const OSMetaClass* superClass, OSObject* (*alloc)());
    OSMetaClass(const OSMetaClass&) = delete;
    OSMetaClass& operator=(const OSMetaClass&) = delete;

    const char* getClassName() const { return name_; }
    const OSMetaClass* getSuperClass() const { return super_; }
    // True when this is `other` or one of its subclasses.
    bool isSubclassOf(const OSMetaClass* other) const;
    bool isSubclassOf(const std::string& className) const;
    // A new object (one reference), or null for an abstract class.
    OSObject* alloc() const { return alloc_ ? alloc_() : nullptr; }

    static const OSMetaClass* getMetaClassWithName(const std::string& className);
    // A new object of the named class, or null when the class is unknown or abstract.
    static OSObject* allocClassWithName(const std::string& className);

private:
    const char* name_;
    const OSMetaClass* super_;
    OSObject* (*alloc_)();
};

class OSObject {
public:
    static const OSMetaClass gMetaClass;
    virtual const OSMetaClass* getMetaClass() const { return &gMetaClass; }

    OSObject() = default;
    OSObject(const OSObject&) = delete;
    OSObject& operator=(const OSObject&) = delete;

    void retain() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const;
    // Takes a reference unless the object is already being freed; false then.
    bool tryRetain() const
    {
        int n = refs_.load(std::memory_order_relaxed);
        while (n > 0)
            if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed))
                return true;
        return false;
    }
    int getRetainCount() const { return refs_.load(); }

    // Whether this object is of the class (or a subclass of it).
    bool metaCast(const char* className) const { return getMetaClass()->isSubclassOf(className); }
    bool metaCast(const OSMetaClass* meta) const { return getMetaClass()->isSubclassOf(meta); }

protected:
    virtual ~OSObject() = default;
    // Called by the last release(); an override frees its own resources, then calls its base.
    virtual void free();

private:
    mutable std::atomic<int> refs_{1};
};

#define OSDeclareDefaultStructors(className)                                                     \
public:                                                                                          \
    static const OSMetaClass gMetaClass;                                                         \
    const OSMetaClass* getMetaClass() const override { return &gMetaClass; }

#define OSDeclareAbstractStructors(className) OSDeclareDefaultStructors(className)

#define OSDefineMetaClassAndStructors(className, superClassName)                                 \
    const OSMetaClass className::gMetaClass(#className, &superClassName::gMetaClass,             \
                                            []() -> OSObject* { return new className; });

#define OSDefineMetaClassAndAbstractStructors(className, superClassName)                         \
    const OSMetaClass className::gMetaClass(#className, &superClassName::gMetaClass, nullptr);

#define OSDynamicCast(type, inst) (dynamic_cast<type*>(inst))
#define OSTypeID(type) (&type::gMetaClass)

// A holder of one reference. `OSPtr<T>::adopt(p)` takes over the reference a creator returned;
// `OSPtr<T>(p)` takes a new one.
template <class T>
class OSPtr {
public:
    OSPtr() = default;
    explicit OSPtr(T* p) : p_(p) { if (p_) p_->retain(); }
    static OSPtr adopt(T* p) { OSPtr r; r.p_ = p; return r; }
    OSPtr(const OSPtr& o) : OSPtr(o.p_) {}
    OSPtr(OSPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    OSPtr(const OSPtr<U>& o) : OSPtr(static_cast<T*>(o.get())) {}
    OSPtr& operator=(OSPtr o) noexcept { std::swap(p_, o.p_); return *this; }
    ~OSPtr() { if (p_) p_->release(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives up the reference without releasing it.
    T* detach() { return std::exchange(p_, nullptr); }
    void reset() { OSPtr().swap(*this); }
    void swap(OSPtr& o) noexcept { std::swap(p_, o.p_); }

private:
    T* p_ = nullptr;
};
