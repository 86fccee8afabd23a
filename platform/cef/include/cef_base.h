// Base of every reference-counted interface of the embedded browser.
#pragma once

#include <atomic>

#include "include/internal/cef_ptr.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"
#include "include/internal/cef_types_wrappers.h"
#include "include/internal/cef_settings.h"

// Interface every counted object implements (usually through IMPLEMENT_REFCOUNTING).
class CefBaseRefCounted {
 public:
  // Const, like the rest of the counting interface, so that references can be taken and dropped
  // through a pointer to a const object.
  virtual void AddRef() const = 0;
  // Returns true when this call deleted the object.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Protected, so code holding only this interface cannot delete the object and has to give up its
  // reference through Release. Virtual, so deletion through a derived interface still runs the
  // full destructor.
  virtual ~CefBaseRefCounted() = default;
};

// Base of interfaces whose objects are not counted.
class CefBaseScoped {
 public:
  // Public, unlike the counted base: with no count to end the object's life, its owner may delete
  // it through this type.
  virtual ~CefBaseScoped() = default;
};

// A thread-safe reference count.
class CefRefCount {
 public:
  CefRefCount() = default;
  // A copy would start with a count that no holder of the new object had taken. As a member, this
  // also removes the implicit copy operations of a class that uses IMPLEMENT_REFCOUNTING.
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  // Relaxed order is enough because taking a reference publishes no data; the caller must already
  // hold one or have the object to itself.
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when the count reached zero.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  // The acquire load pairs with the release half of Release, so a thread that sees 1 also sees
  // what former holders wrote before letting go.
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  // Only a snapshot: other threads may change the count before the caller acts on the answer.
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

 private:
  // Starts at 0, so a new object has no owner until the first AddRef. After two AddRef calls the
  // count is 2: the first Release reads 2 and returns false, the second reads 1 and returns true.
  // Mutable because the counting methods are const.
  mutable std::atomic<int> count_{0};
};

// Implements the counting of CefBaseRefCounted in a class; deletes the object on the last release.
#define IMPLEMENT_REFCOUNTING(ClassName)                                          \
 public:                                                                          \
  void AddRef() const override { ref_count_.AddRef(); }                           \
  bool Release() const override {                                                 \
    if (ref_count_.Release()) {                                                   \
      delete static_cast<const ClassName*>(this);                                 \
      return true;                                                                \
    }                                                                             \
    return false;                                                                 \
  }                                                                               \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }              \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                                  \
 private:                                                                         \
  CefRefCount ref_count_

// Same, with the destruction handed to Destructor::Destruct(const ClassName*).
#define IMPLEMENT_REFCOUNTING_EX(ClassName, Destructor)                           \
 public:                                                                          \
  void AddRef() const override { ref_count_.AddRef(); }                           \
  bool Release() const override {                                                 \
    if (ref_count_.Release()) {                                                   \
      Destructor::Destruct(static_cast<const ClassName*>(this));                  \
      return true;                                                                \
    }                                                                             \
    return false;                                                                 \
  }                                                                               \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }              \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                                  \
 private:                                                                         \
  CefRefCount ref_count_

// Declaring a copy constructor, even a deleted one, suppresses the implicit default constructor
// and the implicit moves, so the class must declare any it needs.
#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;      \
  TypeName& operator=(const TypeName&) = delete
